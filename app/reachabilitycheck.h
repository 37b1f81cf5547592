#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class SourceListener;

// "tamso --check LINK": joins every multicast source of a launch link as the viewer would,
// for a while, and tells per source what arrived. It needs no display and never meets a
// running viewer, so it runs on a desktop nobody is logged into.
class ReachabilityCheck
{
public:
    // The exit status, also in the help text, the README and the man page.
    enum Status {
        AllReceived = 0,
        SourceSilent = 1, // every source joined, one or more ports received nothing
        JoinFailed = 2, // a multicast source could not be joined
        UsageError = 3, // a bad command line, or no multicast source in the link
    };

    struct Options
    {
        QString link;
        int seconds = 10;
        bool json = false;
        QString error; // empty when the command line is usable
    };

    // "--check" among the arguments.
    static bool isRequested(int argc, char **argv);
    static Options parseArguments(const QStringList &arguments);
    // Runs the whole check on a core application of its own; returns the exit status.
    static int run(int argc, char **argv);

    explicit ReachabilityCheck(const Options &options);
    ~ReachabilityCheck();

    // Joins the link's sources; false, with the reason in `error`, when it names no multicast source.
    bool start(QString *error);
    // After the listening time: the status and the report, as text or JSON.
    Status status() const;
    QString textReport(qint64 elapsedMs) const;
    QJsonObject jsonReport(qint64 elapsedMs) const;

private:
    Options m_options;
    std::vector<std::unique_ptr<SourceListener>> m_listeners;
};
