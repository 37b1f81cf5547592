// The programme and sound language a link asks for, and the programme a stream id names.
#include <QtTest>

#include "pipelines/streamchoice.h"

class StreamChoiceTest : public QObject
{
    Q_OBJECT

private slots:
    void programOfStreamId_data()
    {
        QTest::addColumn<QString>("streamId");
        QTest::addColumn<int>("program");
        QTest::newRow("transport stream") << "11b7e3a0526dccd3:10/00000100" << 10;
        QTest::newRow("large number") << "abc:65535/00001fff" << 65535;
        QTest::newRow("no programme part") << "11b7e3a0526dccd3/00000100" << -1;
        QTest::newRow("not a number") << "abc:x/0100" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void programOfStreamId()
    {
        QFETCH(QString, streamId);
        QFETCH(int, program);
        QCOMPARE(StreamChoice::programOfStreamId(streamId), program);
    }

    void fromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<int>("wantedProgram");
        QTest::addColumn<bool>("matchesFrench");
        QTest::newRow("unset") << QByteArray() << QByteArray() << -1 << false;
        QTest::newRow("programme and language") << QByteArray("20") << QByteArray("fra") << 20 << true;
        QTest::newRow("language in capitals, other code") << QByteArray() << QByteArray(" FRE ") << -1 << true;
        QTest::newRow("another language") << QByteArray() << QByteArray("deu") << -1 << false;
        // 0 is the network table, never a picture; the first programme plays.
        QTest::newRow("programme 0") << QByteArray("0") << QByteArray() << -1 << false;
        QTest::newRow("not a number") << QByteArray("two") << QByteArray() << -1 << false;
        QTest::newRow("too large") << QByteArray("65536") << QByteArray() << -1 << false;
    }

    void fromEnvironment()
    {
        QFETCH(QByteArray, program);
        QFETCH(QByteArray, language);
        QFETCH(int, wantedProgram);
        QFETCH(bool, matchesFrench);
        qputenv("TAMSO_PROGRAM_NUMBER", program);
        qputenv("TAMSO_AUDIO_LANGUAGE", language);
        const StreamChoice choice = StreamChoice::fromEnvironment();
        QCOMPARE(choice.program(), wantedProgram);
        // The forms of French a stream's tag stands for.
        QCOMPARE(choice.matches({QStringLiteral("fr"), QStringLiteral("fra"), QStringLiteral("fre")}), matchesFrench);
        QCOMPARE(choice.wantsLanguage(), !language.trimmed().isEmpty());
    }
};

QTEST_APPLESS_MAIN(StreamChoiceTest)
#include "tst_streamchoice.moc"
