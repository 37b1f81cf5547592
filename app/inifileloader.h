#pragma once

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QPair>
#include <QString>

#include "app/inisettings.h"

class TamsoApp;

// Finds and reads "tamso.ini": key=value lines, no sections, no quoting, no trimming.
class IniFileLoader
{
public:
    IniFileLoader();

    // A real file holds a few dozen lines; a bigger one only slows the start.
    static constexpr int kMaxFileSize = 64 * 1024;

    // The folder of the site-wide file, fixed when the program is built.
    static QString siteFolder();

    // Where the file is looked for; the first place that holds a regular file wins.
    enum class Place { Variable, CurrentFolder, Home, HomeTxt, SiteFolder };
    static const QList<Place> &searchOrder();
    // The place in the words of the help text.
    static QString describe(Place place);

    bool find();
    void read();

    // Applies the lines of `content` to `settings`, in order. The environment variables the
    // lines name are only collected, in order, for the caller to set.
    static void parse(const QByteArray &content, IniSettings *settings,
                      QList<QPair<QByteArray, QByteArray>> *environment);

    IniSettings *settings() const { return m_settings; }
    QString path() const { return m_path; }

private:
    bool take(Place place, const QString &fileName);

    IniSettings *m_settings = nullptr;
    QString m_path;
    QDir m_home;
};

// Creates the two loggers, reads the configuration and hands its values out.
// Returns the record, or null when no file was found or read.
IniSettings *setupLoggersAndConfig(TamsoApp &app);
