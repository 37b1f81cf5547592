#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "core/hostportsettings.h"

class MulticastWatch;
class SourceList;

// The way back from a web stream to multicast: while a web stream is current, a watch on
// the list's first multicast source says when its packets come steadily again. A switch
// back that shows no picture makes the next one wait twice as long for steady packets.
// It also tells of each change between multicast and web in what shows the picture.
class MulticastReturn : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFirstSteadyMs = 3000;
    // An hour: a source whose packets keep coming without a picture (a stream this viewer
    // cannot play) must not pull viewers off the web stream every few minutes all day.
    static constexpr int kMaximumSteadyMs = 3600000;

    explicit MulticastReturn(QObject *parent = nullptr);
    ~MulticastReturn() override;

    // What the manager's state says about the current source of `sources`.
    void connecting(const SourceList &sources);
    void playing(const SourceList &sources);
    // It failed, or there is none.
    void stopped();
    // The manager leaves the web stream for the multicast source now.
    void returning() { m_returning = true; }

signals:
    // The watched source's packets came steadily; the watch is gone.
    void multicastSteady(HostPortSettings source);
    // The picture now comes from the other kind of source (`toWeb`: the fall-back).
    void sourceKindSwitched(QString fromSource, QString toSource, bool toWeb);

private:
    std::unique_ptr<MulticastWatch> m_watch;
    // How long the multicast source's packets must come without a pause before the switch back.
    int m_steadyMs = kFirstSteadyMs;
    bool m_returning = false;
    // The source that showed the last picture, and the last multicast source tried.
    QString m_servingSource;
    bool m_servingWeb = false;
    QString m_lastMulticast;
};
