#pragma once

#include <QDir>
#include <QString>

#include "app/inisettings.h"

class TamsoApp;

// Finds and reads "tamso.ini": key=value lines, no sections, no quoting, no trimming.
class IniFileLoader
{
public:
    IniFileLoader();

    bool find();
    bool searchDirectories(const QString &fileName);
    void read();

    IniSettings *settings() const { return m_settings; }
    QString path() const { return m_path; }

private:
    IniSettings *m_settings = nullptr;
    QString m_path;
    QDir m_home;
};

// Creates the two loggers, reads the configuration and hands its values out.
// Returns the record, or null when no file was found or read.
IniSettings *setupLoggersAndConfig(TamsoApp &app);
