#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

#include "app/hostportsettings.h"

class BusWatch;
class JsonLogger;
class PipelineHelper;
class TamsoApp;
class VideoElement;

// Owns the source list and the current pipeline variant; walks the sources on failover.
class PipelineManager : public QObject
{
    Q_OBJECT

public:
    PipelineManager(TamsoApp *app, JsonLogger *jsonLogger, QList<HostPortSettings> settings);
    ~PipelineManager() override;

    void startPipeline();
    void stopPipeline();
    PipelineHelper *createPipelineHelper();
    void setTestPattern(QString pattern);
    bool hasSettingsAt(int index);

    // GUI thread only.
    PipelineHelper *currentVariant() const { return m_variant; }

    bool m_useTestPattern = false;

signals:
    void failover();
    void onFailed();

public slots:
    void restartPipeline();
    void nextPipeline();
    void addHostPortSettings(QString host, int port, double timeoutSeconds, QString protocol);
    void webinarID(QString wid);
    void qmlObjectCreated(QObject *obj, QUrl objUrl);
    void mute();
    void unmute();
    void setVolume(float level, QString msg);

private:
    QString passthroughTimeoutText() const;

    PipelineHelper *m_variant = nullptr;
    JsonLogger *m_jsonLogger = nullptr;
    QList<HostPortSettings> m_settings;
    int m_failureCount = 0;
    QString m_webinarId;
    TamsoApp *m_app = nullptr;
    int m_currentIndex = -1;
    int m_qmlRetryCount = 0;
    bool m_qmlReady = false;
    // The scene owns the element; it may go before the manager does.
    QPointer<VideoElement> m_videoElement;
    // The current variant's bus watch; detached before the variant is deleted.
    std::shared_ptr<BusWatch> m_busWatch;
};
