#pragma once

#include <QJsonObject>
#include <QString>

#include <initializer_list>

// Reads the fields of one record, in the viewer's own shape (JSON types, the documented
// keys) or as a journal entry (every field a string under TAMSO_<KEY>). The first problem
// met is kept and every later read is skipped, so a record's parser reads on without checks.
class RecordFields
{
public:
    enum class Problem { None, Missing, Bad };

    static constexpr int kMaxText = 512;

    RecordFields(const QJsonObject &object, bool journal);

    bool has(const char *key) const;
    void text(const char *key, QString *out, int maxLength = kMaxText);
    void optionalText(const char *key, QString *out);
    void hex128(const char *key, QString *out);
    void count(const char *key, qint64 *out);
    void real(const char *key, double *out, bool nullable = false);
    void flag(const char *key, bool *out);
    // The index of the value among `values`.
    void choice(const char *key, std::initializer_list<const char *> values, int *out);
    void utcTime(const char *key, qint64 *msecs);
    // The number of entries of an array of objects.
    void arrayLength(const char *key, int *out);

    Problem problem() const { return m_problem; }
    // The key the problem is about.
    QString problemKey() const { return m_problemKey; }

    static qint64 parseUtcTime(const QString &text);

private:
    QJsonValue value(const char *key);
    void fail(Problem problem, const char *key);
    bool failed() const { return m_problem != Problem::None; }

    const QJsonObject &m_object;
    const bool m_journal;
    Problem m_problem = Problem::None;
    QString m_problemKey;
};
