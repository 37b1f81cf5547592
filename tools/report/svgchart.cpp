/*
 * Builds SVG markup as strings, either as a bar chart with a scale and labels or as one bar split
 * into shares. Both charts open with the same header, append shapes in pixel coordinates and close
 * the element themselves. Titles and labels are HTML-escaped on their way in. Empty or all-zero
 * input still gives a complete image.
 */
#include "tools/report/svgchart.h"

#include <algorithm>

namespace {
constexpr int kLeft = 48; // room for the scale
constexpr int kBottom = 36; // room for the labels
constexpr int kTop = 8;

// The title is filled in last, so a percent sign followed by a digit in it is not taken for a
// placeholder. Escaping covers quotes as well, which the aria-label attribute needs.
QString svgStart(int width, int height, const QString &title)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\" "
                          "role=\"img\" aria-label=\"%3\"><title>%3</title>")
        .arg(width)
        .arg(height)
        .arg(title.toHtmlEscaped());
}

// Anchor and content go into one arg() call, which replaces both in a single pass; a "%4" inside
// the content stays as it is.
QString text(double x, double y, const QString &anchor, const QString &content)
{
    return QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"%3\" font-size=\"11\" fill=\"#444\">%4</text>")
        .arg(x, 0, 'f', 1)
        .arg(y, 0, 'f', 1)
        .arg(anchor, content.toHtmlEscaped());
}
} // namespace

QString SvgChart::bars(const QVector<qint64> &values, const QStringList &labels, const QString &colour,
                       const QString &title, int width, int height)
{
    QString svg = svgStart(width, height, title);
    // At the default size the plot is 960 - 48 - 8 = 904 wide and 240 - 8 - 36 = 196 high.
    const int plotWidth = width - kLeft - 8;
    const int plotHeight = height - kTop - kBottom;
    // At least 1, so that all-zero values do not lead to a division by zero.
    const qint64 top = std::max<qint64>(1, values.isEmpty() ? 1 : *std::max_element(values.cbegin(), values.cend()));
    const double step = values.isEmpty() ? plotWidth : double(plotWidth) / values.size();
    // Thin bars stay solid; wide ones get a gap so neighbours can be told apart.
    const double gap = step >= 6 ? std::min(step * 0.2, 8.0) : 0;
    const double baseline = kTop + plotHeight;

    svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#888\"/>")
               .arg(kLeft)
               .arg(baseline)
               .arg(kLeft + plotWidth);
    // SVG places text by its baseline, so the top figure is moved down 10 to keep it inside the
    // image.
    svg += text(kLeft - 6, kTop + 10, QStringLiteral("end"), QString::number(top));
    svg += text(kLeft - 6, baseline, QStringLiteral("end"), QStringLiteral("0"));
    for (int i = 0; i < values.size(); ++i) {
        // SVG's y axis points down, so a bar starts at baseline - h. Half the top value gives h 98
        // and y 106 at the default height.
        const double h = double(values.at(i)) / double(top) * plotHeight;
        if (h > 0) {
            // Half the gap on either side centres the bar in its step; the minimum width keeps
            // bars visible when there are very many values.
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>")
                       .arg(kLeft + i * step + gap / 2, 0, 'f', 2)
                       .arg(baseline - h, 0, 'f', 2)
                       .arg(std::max(step - gap, 0.5), 0, 'f', 2)
                       .arg(h, 0, 'f', 2)
                       .arg(colour);
        }
    }
    // At most about twelve labels, so they never run into each other.
    const int every = std::max(1, int((values.size() + 11) / 12));
    // With 60 values, every is 71 / 12 = 5, which gives 12 labels. A shorter label list ends the
    // loop early.
    for (int i = 0; i < values.size() && i < labels.size(); i += every)
        svg += text(kLeft + (i + 0.5) * step, baseline + 16, QStringLiteral("middle"), labels.at(i));
    svg += QLatin1String("</svg>");
    return svg;
}

QString SvgChart::split(const QVector<qint64> &values, const QStringList &colours, const QString &title, int width,
                        int height)
{
    QString svg = svgStart(width, height, title);
    // Summed as double, so large values cannot overflow an integer total.
    double total = 0;
    for (const qint64 v : values)
        total += double(v);
    double x = 0;
    for (int i = 0; i < values.size() && i < colours.size(); ++i) {
        // Values 3 and 1 at width 960 become 720 and 240, the second starting at x 720.
        const double w = total > 0 ? double(values.at(i)) / total * width : 0;
        if (w > 0) {
            svg += QStringLiteral("<rect x=\"%1\" y=\"0\" width=\"%2\" height=\"%3\" fill=\"%4\"/>")
                       .arg(x, 0, 'f', 2)
                       .arg(w, 0, 'f', 2)
                       .arg(height)
                       .arg(colours.at(i));
        }
        x += w;
    }
    // With nothing to share out, a plain grey bar takes the place of the parts.
    if (total <= 0)
        svg +=
            QStringLiteral("<rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"#eee\"/>").arg(width).arg(height);
    svg += QLatin1String("</svg>");
    return svg;
}
