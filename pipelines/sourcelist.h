#pragma once

#include <QList>
#include <QString>

#include "core/hostportsettings.h"

// The sources of the launch URLs in the order they are tried, and the current one.
class SourceList
{
public:
    explicit SourceList(QList<HostPortSettings> initial);

    const QList<HostPortSettings> &all() const { return m_sources; }
    int size() const { return int(m_sources.size()); }
    // -1 only while the list is empty.
    int currentIndex() const { return m_currentIndex; }
    void setCurrentIndex(int index) { m_currentIndex = index; }
    // Null outside the list.
    const HostPortSettings *at(int index) const;
    const HostPortSettings *current() const { return at(m_currentIndex); }
    int indexOf(const HostPortSettings &source) const;

    // A source of a launch URL: listed once (a known one takes the new time-out), and
    // remembered for the next restart request.
    void announce(const HostPortSettings &source);
    // A restart request: what was announced since the last one is what it launches.
    // Requests merged into one launch the sources of the last that announced any.
    void takeAnnouncements();
    // Carries the launch out: its sources go to the front in their order, the first of
    // them current. False when there was nothing to launch.
    bool putLaunchFirst();

    // As a user would write it again ("fec://239.255.0.1:5004", IPv6 in brackets); a web
    // stream without what follows a "?", which may be a viewer's token. Empty outside.
    QString text(int index) const;
    static QString text(const HostPortSettings &source);
    QString currentText() const { return text(m_currentIndex); }
    bool isWeb(int index) const;
    // Null when the list has none.
    const HostPortSettings *firstMulticast() const;

private:
    static int indexIn(const QList<HostPortSettings> &list, const HostPortSettings &source);

    QList<HostPortSettings> m_sources;
    int m_currentIndex = -1;
    QList<HostPortSettings> m_announced;
    QList<HostPortSettings> m_launch;
};
