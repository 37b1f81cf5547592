#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Charts as inline SVG text: fixed sizes, no script, no fonts or images from outside.
class SvgChart
{
public:
    // Vertical bars, one per value, scaled to the largest; a label under every n-th bar.
    static QString bars(const QVector<qint64> &values, const QStringList &labels, const QString &colour,
                        const QString &title, int width = 960, int height = 240);
    // One horizontal bar split into parts of the given colours, in proportion to the values.
    static QString split(const QVector<qint64> &values, const QStringList &colours, const QString &title,
                         int width = 960, int height = 40);
};
