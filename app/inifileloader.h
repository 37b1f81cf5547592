#pragma once

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QPair>
#include <QString>

#include "app/inisettings.h"
#include "app/sitepolicy.h"

class TamsoApp;

// Finds and reads "tamso.ini": key=value lines, no sections, no quoting, no trimming.
// The site-wide file holds the defaults; the user's own file is merged over it key by key,
// and the site policy's keys are applied last, whatever the others say.
class IniFileLoader
{
public:
    IniFileLoader();

    // A real file holds a few dozen lines; a bigger one only slows the start.
    static constexpr int kMaxFileSize = 64 * 1024;

    // The folder of the site-wide file, fixed when the program is built.
    static QString siteFolder();

    // Where the file is looked for: the user's file is the first of the places before
    // SiteFolder that holds a regular file; the site-wide file is always looked for.
    enum class Place { Variable, CurrentFolder, Home, HomeTxt, SiteFolder };
    static const QList<Place> &searchOrder();
    // The place in the words of the help text.
    static QString describe(Place place);

    static QString policyPath();

    // Whether a user's file, the site-wide file or the policy is there.
    bool find();
    void read();

    // Applies the lines of `content` to `settings`, in order. The environment variables the
    // lines name are only collected, in order, for the caller to set.
    // A key that sets an environment variable.
    static bool isEnvironmentKey(const QString &key);
    static void parse(const QByteArray &content, IniSettings *settings,
                      QList<QPair<QByteArray, QByteArray>> *environment);

    IniSettings *settings() const { return m_settings; }
    // The user's file, or the site-wide one when the user has none.
    QString path() const { return m_userPath.isEmpty() ? m_sitePath : m_userPath; }
    const SitePolicy &policy() const { return m_policy; }

private:
    QString take(Place place, const QString &fileName) const;
    // The file's lines, or false when it is gone or no regular file any more.
    static bool readLines(const QString &path, QStringList *lines);
    QStringList mergedLines();

    IniSettings *m_settings = nullptr;
    QString m_userPath;
    QString m_sitePath;
    QString m_policyPath;
    SitePolicy m_policy;
    QDir m_home;
};

// Creates the two loggers, reads the configuration and hands its values out.
// Returns the record, or null when no file was found or read.
IniSettings *setupLoggersAndConfig(TamsoApp &app);
