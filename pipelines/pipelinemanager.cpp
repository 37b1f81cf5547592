#include "pipelines/pipelinemanager.h"

#include <QCoreApplication>
#include <QDebug>

#include "app/gstenvironment.h"
#include "app/tamsoapp.h"
#include "pipelines/pipelinehelper.h"

PipelineManager::PipelineManager(TamsoApp *app, JsonLogger *jsonLogger, QList<HostPortSettings> settings)
    : m_jsonLogger(jsonLogger)
    , m_settings(settings)
    , m_app(app)
    , m_currentIndex(settings.isEmpty() ? -1 : 0)
{
    connect(this, &PipelineManager::failover, this, &PipelineManager::nextPipeline, Qt::QueuedConnection);
    if (!getenv("GST_TAMSO_NO_SETUP_ENV_VARS"))
        setupGstEnvironment(QDir(QCoreApplication::applicationDirPath()));
    gst_init(nullptr, nullptr);
}

PipelineManager::~PipelineManager()
{
    qDebug() << "Destroying the pipeline within the destructor";
    stopPipeline();
}

void PipelineManager::startPipeline() {}
void PipelineManager::stopPipeline() {}
PipelineHelper *PipelineManager::createPipelineHelper() { return nullptr; }
void PipelineManager::setTestPattern(QString pattern) { Q_UNUSED(pattern) m_useTestPattern = true; }
bool PipelineManager::hasSettingsAt(int index) { Q_UNUSED(index) return false; }
void PipelineManager::restartPipeline() {}
void PipelineManager::nextPipeline() {}
void PipelineManager::addHostPortSettings(QString host, int port, double timeoutSeconds, QString protocol)
{
    m_settings.append({host, port, timeoutSeconds, protocol});
    if (m_currentIndex < 0)
        m_currentIndex = 0;
}
void PipelineManager::webinarID(QString wid) { m_webinarId = wid; }
void PipelineManager::qmlObjectCreated(QObject *obj, QUrl objUrl) { Q_UNUSED(obj) Q_UNUSED(objUrl) m_qmlReady = true; }
void PipelineManager::mute() {}
void PipelineManager::unmute() {}
void PipelineManager::setVolume(float level, QString msg) { Q_UNUSED(level) Q_UNUSED(msg) }
