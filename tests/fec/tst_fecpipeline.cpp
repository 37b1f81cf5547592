// The FEC variant on its own, with real pipelines: the graph it builds, picture and sound
// from a real FEC broadcast on loopback multicast, the reception time-out and a failed
// build. Run by netns_xvfb.py (private network, own X
// server, sound written to a file).
#include <algorithm>
#include <cmath>
#include <vector>

#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRunnable>
#include <QSignalSpy>
#include <QtTest>

#include <gst/gst.h>

#include "core/gstref.h"
#include "pipelines/rtpfecclient.h"
#include "pipelines/ulpfechelper.h"

namespace {

// Every pipeline here uses this group; the tests keep apart by port. A pipeline takes four ports
// from its base, so bases must lie at least four apart.
const char kGroup[] = "239.255.60.1";

// The lookup also searches nested bins and returns a new reference, which the wrapper takes over.
// The result is empty when no element has that name.
GstObjectRef<GstElement> byName(GstElement *pipeline, const char *name)
{
    return GstObjectRef<GstElement>(gst_bin_get_by_name(GST_BIN(pipeline), name));
}

// The udpsrc elements in the order of their ports.
std::vector<GstObjectRef<GstElement>> udpSources(GstElement *pipeline)
{
    std::vector<GstObjectRef<GstElement>> sources;
    // Recursion is needed to reach sources that sit inside nested bins.
    const GstIteratorRef it(gst_bin_iterate_recurse(GST_BIN(pipeline)));
    GValueHolder item;
    // Anything but OK ends the walk, including the resync reported when a bin changes meanwhile,
    // so call this only while no elements are being added or removed.
    while (gst_iterator_next(it.get(), item.get()) == GST_ITERATOR_OK) {
        // The element belongs to the value that holds it, and resetting that value drops the
        // reference. An element that is kept therefore gets a reference of its own.
        const Borrowed<GstElement> element = GST_ELEMENT(g_value_get_object(item.get()));
        const Borrowed<GstElementFactory> f = gst_element_get_factory(element);
        // The factory name tells the kind of element whatever its instance is called; the factory
        // can be null for an element not made by one.
        if (f && g_strcmp0(GST_OBJECT_NAME(f), "udpsrc") == 0)
            sources.emplace_back(GST_ELEMENT(gst_object_ref(element)));
        g_value_reset(item.get());
    }
    const auto port = [](const GstObjectRef<GstElement> &source) {
        int value = 0;
        g_object_get(source.get(), "port", &value, nullptr);
        return value;
    };
    // The iterator promises no order by port, and fourSourcesOnConsecutivePorts() relies on index
    // i being base port + i.
    std::sort(sources.begin(), sources.end(), [&](const auto &a, const auto &b) { return port(a) < port(b); });
    return sources;
}

// A render job that starts the pipeline. The window deletes it after it has run, and its own
// reference keeps the pipeline alive until then.
class SetPlaying : public QRunnable
{
public:
    explicit SetPlaying(GstElement *pipeline)
        : m_pipeline(GST_ELEMENT(gst_object_ref(pipeline)))
    {
    }
    void run() override { gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING); }

private:
    const GstObjectRef<GstElement> m_pipeline;
};

// Filled by collect_errors_cb() and read once it has been removed again; s_gstErrorCategories
// grows in step, one entry per error.
QStringList s_gstErrors;
QStringList s_gstErrorCategories;

// GStreamer hands over messages of every level that passes the threshold, so all but errors are
// dropped here. An entry reads "file function: message".
void collect_errors_cb(GstDebugCategory *category, GstDebugLevel level, const gchar *file, const gchar *function,
                       gint line, GObject *object, GstDebugMessage *message, gpointer)
{
    Q_UNUSED(line)
    Q_UNUSED(object)
    if (level != GST_LEVEL_ERROR)
        return;
    s_gstErrorCategories << QString::fromUtf8(gst_debug_category_get_name(category));
    s_gstErrors << QStringLiteral("%1 %2: %3")
                       .arg(QString::fromUtf8(file), QString::fromUtf8(function),
                            QString::fromUtf8(gst_debug_message_get(message)));
}

// Mean absolute sample value of the 16-bit sound written since `from` (bytes).
double soundLevel(const QString &path, qint64 from, qint64 *end)
{
    // Returns -1 when the file cannot be opened or holds no whole sample from that point on. A
    // failed open leaves *end untouched, so callers set it beforehand.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Rounds down to a multiple of four, so that reading never begins in the middle of a 16-bit
    // sample: 10003 becomes 10000.
    file.seek(from & ~qint64(3));
    const QByteArray data = file.readAll();
    *end = from + data.size();
    const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
    const int n = data.size() / 2;
    if (n == 0)
        return -1;
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += std::abs(int(samples[i]));
    // Samples 100 and -300 give (100 + 300) / 2 = 200. Only sound that is all zeros gives exactly
    // 0.
    return sum / n;
}

} // namespace

// The tests that play share one window and video item, made in initTestCase(), while each builds
// its own helper and pipeline. Slots run in the order they are declared, which matters for the
// last one.
class FecPipelineTest : public QObject
{
    Q_OBJECT

    QQmlEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
    QQuickItem *m_videoItem = nullptr;
    // Null while nothing is being broadcast; stopSender() relies on that.
    QProcess *m_sender = nullptr;

    void startSender(int port)
    {
        m_sender = new QProcess(this);
        // Lets the sender's error output appear in the test log.
        m_sender->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A TTL of 0 keeps the packets on this host. The smpte pattern supplies the seven bars
        // that barsShown() looks for.
        m_sender->start(qEnvironmentVariable("TAMSO_BROADCASTER"),
                        {"--kind", "fec", "--group", kGroup, "--port", QString::number(port), "--ttl", "0", "--pattern",
                         "smpte", "--width", "640", "--height", "360", "--fps", "30", "--bitrate", "1500"});
        QVERIFY(m_sender->waitForStarted());
    }

    // Runs after every test, so it must cope with there being no sender. The process gets five
    // seconds to end by itself before it is killed.
    void stopSender()
    {
        if (!m_sender)
            return;
        m_sender->terminate();
        if (!m_sender->waitForFinished(5000))
            m_sender->kill();
        delete m_sender;
        m_sender = nullptr;
    }

    // What the video element does: bind the sink to the item, start once the scene graph runs.
    void play(GstElement *pipeline)
    {
        const GstObjectRef<GstElement> sink = byName(pipeline, "glsink");
        QVERIFY(sink);
        // The sink takes its GL context from this item, so the item must be set before the
        // pipeline leaves the NULL state.
        g_object_set(sink.get(), "widget", m_videoItem, nullptr);
        // At this stage the render thread has the scene graph's context ready, which the sink
        // needs when it starts.
        m_window->scheduleRenderJob(new SetPlaying(pipeline), QQuickWindow::BeforeSynchronizingStage);
        // Asks for a frame; with nothing to redraw, the window might not reach the stage at which
        // the job runs.
        m_window->update();
    }

    // Pumps the Qt loop until a bus message matches or time runs out.
    template <typename Match>
    bool waitForMessage(GstElement *pipeline, Match match, int timeoutMs)
    {
        const GstObjectRef<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
        QElapsedTimer clock;
        clock.start();
        bool found = false;
        while (!found && clock.elapsed() < timeoutMs) {
            // The Qt loop has to keep turning here, or the job scheduled by play() might not get
            // to run.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // Takes every waiting message off the bus, so later calls do not see them again. Once
            // one has matched, match is no longer called, and what it captured stays that of the
            // first hit.
            while (const GstMessageRef message {gst_bus_pop(bus.get())})
                found = found || match(message.get());
            QTest::qSleep(10);
        }
        return found;
    }

    // How many of the seven bars of the pattern's top part show, judged by which colour
    // channels are lit (the decoder path may change their exact level).
    int barsShown()
    {
        const QImage image = m_window->grabWindow();
        // One row per bar from left to right, as red, green and blue: white, yellow, cyan, green,
        // magenta, red, blue.
        static const int lit[7][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}};
        int matching = 0;
        for (int i = 0; i < 7; ++i) {
            // Samples the middle of each bar: in an image 640 wide, x is 45 for the first, 320 for
            // the fourth and 594 for the last. A third of the way down is still within the tall
            // upper bars.
            const QColor c = image.pixelColor(image.width() * (2 * i + 1) / 14, image.height() / 3);
            const int channels[3] = {c.red(), c.green(), c.blue()};
            bool ok = true;
            // A level from 60 to 150 counts as neither lit nor dark and fails the bar. A black
            // window scores 0 and a white one 1.
            for (int k = 0; k < 3; ++k)
                ok = ok && (lit[i][k] ? channels[k] > 150 : channels[k] < 60);
            matching += ok;
        }
        return matching;
    }

private slots:
    void initTestCase()
    {
        gst_init(nullptr, nullptr);
        // Loading the sink's plug-in registers the QML video item.
        const GstObjectRef<GstElement> probe(sinkFloating(gst_element_factory_make("qmlglsink", nullptr)));
        // Without the plug-in the QML import below could not be resolved.
        QVERIFY(probe);

        m_engine = new QQmlEngine(this);
        QQmlComponent component(m_engine);
        component.setData("import QtQuick 2.0\nimport org.freedesktop.gstreamer.GLVideoItem 1.0\n"
                          "GstGLVideoItem { width: 640; height: 360 }",
                          QUrl());
        // create() returns null when the QML fails to load; the component then holds the reason.
        m_videoItem = qobject_cast<QQuickItem *>(component.create());
        QVERIFY2(m_videoItem, qPrintable(component.errorString()));
        m_window = new QQuickWindow;
        // Same size as the item, so the picture fills the grabbed image and the sampling points in
        // barsShown() fall on the bars.
        m_window->resize(640, 360);
        // This places the item in the scene but does not make the window its owner, hence the
        // separate delete in cleanupTestCase().
        m_videoItem->setParentItem(m_window->contentItem());
        m_window->show();
        // Render jobs need a window that is really being drawn, so no test may start before it is
        // exposed.
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void cleanupTestCase()
    {
        delete m_videoItem;
        delete m_window;
    }

    // Called after a failed test as well, so a sender cannot run on into the next one.
    void cleanup() { stopSender(); }

    void payloadTypeMap_data()
    {
        QTest::addColumn<uint>("session");
        QTest::addColumn<uint>("pt");
        QTest::addColumn<QString>("caps");
        const QString vp8 = "application/x-rtp, media=(string)video, clock-rate=(int)90000, encoding-name=(string)VP8";
        const QString opus =
            "application/x-rtp, media=(string)audio, clock-rate=(int)48000, encoding-name=(string)OPUS";
        const QString fec = "application/x-rtp, media=(string)video, clock-rate=(int)90000, is-fec=(boolean)true";
        // Two sessions with three known and seven unknown types give 20 rows. The answer must not
        // depend on the session.
        for (uint session : {0u, 1u}) {
            const QByteArray s = QByteArray::number(session);
            QTest::newRow("vp8 " + s) << session << 96u << vp8;
            QTest::newRow("opus " + s) << session << 97u << opus;
            QTest::newRow("fec " + s) << session << 100u << fec;
            // Includes the direct neighbours of 96, 97 and 100 and both ends of the 7-bit range.
            // An empty caps string means that no caps are expected.
            for (uint other : {0u, 33u, 95u, 98u, 99u, 101u, 127u})
                QTest::newRow(("pt " + QByteArray::number(other) + " " + s).constData())
                    << session << other << QString();
        }
    }

    void payloadTypeMap()
    {
        QFETCH(uint, session);
        QFETCH(uint, pt);
        QFETCH(QString, caps);
        // The callback is called directly with null for the bin and the user data, so it must work
        // from the payload type alone.
        const GstCapsRef answer(request_pt_map_cb(nullptr, session, pt, nullptr));
        if (caps.isEmpty()) {
            QVERIFY(!answer);
            return;
        }
        QVERIFY(answer);
        const GstCapsRef want(gst_caps_from_string(caps.toUtf8().constData()));
        const GCharRef shown(gst_caps_to_string(answer.get()));
        // Compares caps rather than text, so the order of fields does not matter; the text is only
        // for the failure message.
        QVERIFY2(gst_caps_is_equal(answer.get(), want.get()), shown.get());
    }

    void fecDecoderOnlyForVideo()
    {
        const GstObjectRef<GstElement> rtpbin(sinkFloating(gst_element_factory_make("rtpbin", nullptr)));
        QVERIFY(rtpbin);
        // The session's storage exists once its receive pad does.
        const GstObjectRef<GstPad> pad(gst_element_request_pad_simple(rtpbin.get(), "recv_rtp_sink_0"));
        QVERIFY(pad);

        // Session 1 carries the sound and gets no decoder.
        QVERIFY(!request_fec_decoder_cb(rtpbin.get(), 1, nullptr));
        const GstObjectRef<GstElement> decoder(sinkFloating(request_fec_decoder_cb(rtpbin.get(), 0, nullptr)));
        QVERIFY(decoder);
        QCOMPARE(QString(GST_OBJECT_NAME(gst_element_get_factory(decoder.get()))), QString("rtpulpfecdec"));
        guint pt = 0;
        GObject *decoderStorage = nullptr;
        g_object_get(decoder.get(), "pt", &pt, "storage", &decoderStorage, nullptr);
        const GObjectRef<GObject> storage(decoderStorage);
        // The same type that request_pt_map_cb() answers with is-fec.
        QCOMPARE(pt, 100u);
        QVERIFY(storage);
        GObject *internalStorage = nullptr;
        g_signal_emit_by_name(rtpbin.get(), "get-internal-storage", 0u, &internalStorage);
        const GObjectRef<GObject> internal(internalStorage);
        // It must be the very same object: the decoder rebuilds lost packets from what session 0
        // stores, and another storage would not hold them.
        QCOMPARE(storage.get(), internal.get());

        // Dropping the reference alone would not take a requested pad off its element.
        gst_element_release_request_pad(rtpbin.get(), pad.get());
    }

    // Ports, time-out, reuse and interface: only the video RTP source has the last three.
    void fourSourcesOnConsecutivePorts()
    {
        // Set only around construction and build, so that the later tests do not inherit the
        // interface.
        qputenv("TAMSO_MULTICAST_INTERFACE", "lo");
        // The time-out is in nanoseconds, so this is 3 s.
        UlpFecHelper helper(kGroup, 5200, 3000000000ULL, nullptr, "w", 0, 0);
        helper.build();
        qunsetenv("TAMSO_MULTICAST_INTERFACE");
        const Borrowed<GstElement> pipeline = helper.pipeline();
        QVERIFY(pipeline);

        const std::vector<GstObjectRef<GstElement>> sources = udpSources(pipeline);
        QCOMPARE(int(sources.size()), 4);
        // Null marks a source whose name is not checked. In port order the video source is 5200
        // and the audio source 5202.
        const char *names[] = {"udpvideo", nullptr, "udpaudio", nullptr};
        for (int i = 0; i < 4; ++i) {
            gchar *addressText = nullptr, *ifaceText = nullptr;
            int port = 0;
            guint64 timeout = 0;
            gboolean reuse = FALSE;
            g_object_get(sources[i].get(), "address", &addressText, "port", &port, "timeout", &timeout, "reuse", &reuse,
                         "multicast-iface", &ifaceText, nullptr);
            // g_object_get() returns copies of the strings, which these wrappers free.
            const GCharRef address(addressText), iface(ifaceText);
            QCOMPARE(QString(address.get()), QString(kGroup));
            QCOMPARE(port, 5200 + i);
            if (names[i])
                QCOMPARE(QString(GST_OBJECT_NAME(sources[i].get())), QString(names[i]));
            QCOMPARE(timeout, i == 0 ? 3000000000ULL : 0ULL);
            if (i == 0)
                QVERIFY(reuse);
            // An unset interface comes back as null, which compares equal to an empty QString.
            QCOMPARE(QString(iface.get()), i == 0 ? QString("lo") : QString());
        }

        QVERIFY(byName(pipeline, "volume"));
        const GstObjectRef<GstElement> sink = byName(pipeline, "glsink");
        QVERIFY(sink);
        QCOMPARE(QString(GST_OBJECT_NAME(gst_element_get_factory(sink.get()))), QString("qmlglsink"));
        // Building only assembles the graph; starting it is left to play().
        QCOMPARE(GST_STATE(pipeline), GST_STATE_NULL);
    }

    void muteAndVolumeBeforePlaying()
    {
        UlpFecHelper helper(kGroup, 5210, 0, nullptr, QString(), 0, 0);
        helper.build();
        GstObjectRef<GstElement> volume = byName(helper.pipeline(), "volume");
        QVERIFY(volume);
        helper.mute();
        helper.setVolume(0.25f);
        gboolean muted = FALSE;
        double level = 0;
        g_object_get(volume.get(), "mute", &muted, "volume", &level, nullptr);
        QVERIFY(muted);
        // 0.25 has an exact binary form, so the step from float to double does not change it.
        QCOMPARE(level, 0.25);
        helper.unmute();
        g_object_get(volume.get(), "mute", &muted, nullptr);
        QVERIFY(!muted);
        // Gives up the test's own reference first, so that it does not keep the element alive past
        // the release.
        volume.reset();

        helper.releasePipeline();
        QVERIFY(!helper.pipeline());
        // A second release finds no pipeline and must be harmless.
        helper.releasePipeline();
    }

    void showsPicturePlaysSoundAndCounts()
    {
        const int port = 5220;
        startSender(port);
        UlpFecHelper helper(kGroup, port, 5000000000ULL, nullptr, QString(), 0, 0);
        helper.build();
        // Attached before playing starts, so that the first statistics are not missed.
        QSignalSpy updates(&helper, &PipelineHelper::update);
        play(helper.pipeline());

        QTRY_COMPARE_WITH_TIMEOUT(barsShown(), 7, 20000);
        const GstObjectRef<GstElement> sink = byName(helper.pipeline(), "glsink");
        const GstObjectRef<GstPad> pad(gst_element_get_static_pad(sink.get(), "sink"));
        // Caps exist only once a format has been negotiated, so this has to follow the wait for
        // the picture.
        const GstCapsRef caps(gst_pad_get_current_caps(pad.get()));
        QVERIFY(caps);
        int width = 0, height = 0;
        gst_structure_get_int(gst_caps_get_structure(caps.get(), 0), "width", &width);
        gst_structure_get_int(gst_caps_get_structure(caps.get(), 0), "height", &height);
        // The sender makes 640x360, so the pipeline itself scales the picture up before the sink.
        QCOMPARE(width, 1920);
        QCOMPARE(height, 1080);

        // Statistics every 5 s, each of the four totals growing (RTCP goes out every few seconds).
        QTRY_VERIFY_WITH_TIMEOUT(updates.size() >= 3, 20000);
        // With at least three updates, the first and the last lie some 10 s apart, which leaves
        // time for the slow RTCP totals to grow.
        const QList<QVariant> first = updates.at(0), last = updates.last();
        for (int i = 0; i < 4; ++i)
            QVERIFY2(last.at(i).toULongLong() > first.at(i).toULongLong(), qPrintable(QString::number(i)));

        const QString soundFile = qEnvironmentVariable("TAMSO_TEST_SOUND_FILE");
        QVERIFY(!soundFile.isEmpty());
        qint64 end = 0;
        // A result of -1, for a file not there yet or still empty, also fails the comparison and
        // is tried again.
        QTRY_VERIFY_WITH_TIMEOUT(soundLevel(soundFile, 0, &end) > 300, 5000);
        helper.mute();
        // Lets sound that was already buffered before the mute reach the file.
        QTest::qWait(1000);
        qint64 mutedFrom = 0;
        // Called only for the present end of the file; the level is ignored.
        soundLevel(soundFile, 0, &mutedFrom);
        QTest::qWait(1000);
        qint64 mutedEnd = 0;
        const double mutedLevel = soundLevel(soundFile, mutedFrom, &mutedEnd);
        // Muting must write silence rather than stop the stream, so at least 5000 further samples
        // are required.
        QVERIFY2(mutedEnd - mutedFrom > 10000, "sound stopped flowing when muted");
        // A single sample other than zero would fail this.
        QCOMPARE(mutedLevel, 0.0);
    }

    void silentSourceTimesOut()
    {
        UlpFecHelper helper(kGroup, 5250, 1000000000ULL, nullptr, QString(), 0, 0);
        helper.build();
        play(helper.pipeline());
        // play() only schedules the start, so the measured time includes reaching PLAYING.
        QElapsedTimer clock;
        clock.start();
        QString from;
        QVERIFY(waitForMessage(
            helper.pipeline(),
            [&](GstMessage *m) {
                if (GST_MESSAGE_TYPE(m) != GST_MESSAGE_ELEMENT)
                    return false;
                // Copied, because the message is released as soon as match returns.
                from = QString(GST_OBJECT_NAME(GST_MESSAGE_SRC(m)));
                return true;
            },
            10000));
        QCOMPARE(from, QString("udpvideo"));
        // The time-out is 1 s; the missing 100 ms are slack for timing.
        QVERIFY(clock.elapsed() >= 900);
    }

    // Last: it takes the VP8 decoder away from this process's registry.
    void missingElementLeavesNoPipeline()
    {
        const Borrowed<GstRegistry> registry = gst_registry_get();
        const GstObjectRef<GstPlugin> vpx(gst_registry_find_plugin(registry, "vpx"));
        // If the plug-in were absent from the start, the failure below would say nothing about its
        // removal.
        QVERIFY(vpx);
        gst_registry_remove_plugin(registry, vpx.get());

        gst_debug_set_threshold_for_name("tamso", GST_LEVEL_ERROR);
        // Installed just around the build, so the lists hold no errors from elsewhere.
        gst_debug_add_log_function(collect_errors_cb, nullptr, nullptr);
        UlpFecHelper helper(kGroup, 5260, 0, nullptr, QString(), 0, 0);
        helper.build();
        gst_debug_remove_log_function(collect_errors_cb);

        QVERIFY(!helper.pipeline());
        // Exactly one error: the build gives up at the missing element instead of reporting
        // follow-on failures.
        QCOMPARE(s_gstErrors.size(), 1);
        QVERIFY2(s_gstErrors.first().startsWith("rtpfecclient.cpp plug_video: Could not create element vp8dec ("),
                 qPrintable(s_gstErrors.first()));
        QCOMPARE(s_gstErrorCategories, QStringList {"tamso"});

        // Still alive without a pipeline: requests only log, statistics keep coming, all zero.
        helper.mute();
        helper.setVolume(0.5f);
        QSignalSpy updates(&helper, &PipelineHelper::update);
        // Statistics come every 5 s, so 7 s covers one interval with some to spare.
        QVERIFY(updates.wait(7000));
        for (const QVariant &value : updates.first())
            QCOMPARE(value.toULongLong(), 0ULL);
    }
};

// The tests open a real window, so this main creates a GUI application and needs a display.
QTEST_MAIN(FecPipelineTest)
#include "tst_fecpipeline.moc"
