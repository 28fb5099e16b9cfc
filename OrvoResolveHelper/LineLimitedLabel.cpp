/*
 * Measures and paints wrapped plain text through one shared routine, so the height told to the
 * layout and the lines drawn come from the same breaks. Both paths convert the newlines first,
 * wrap at the width left inside the contents margins, and cap the number of lines at maxLines_.
 * Painting then shortens the last permitted line when text remains after it.
 */
#include "OrvoResolveHelper/LineLimitedLabel.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

LineLimitedLabel::LineLimitedLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(maxLines)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

QString LineLimitedLabel::displayText() const
{
    // A text layout breaks lines only at its own separator.
    QString shown = text();
    shown.replace('\n', QChar::LineSeparator);
    return shown;
}

std::vector<LineLimitedLabel::Line> LineLimitedLabel::wrap(const QString& text, int width) const
{
    std::vector<Line> lines;
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the next createLine(), because it decides how much text
        // this line takes. The minimum of 1 covers a widget narrower than its margins.
        line.setLineWidth(std::max(width, 1));
        lines.push_back({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    return lines;
}

int LineLimitedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const size_t count = wrap(displayText(), width - margins.left() - margins.right()).size();
    // At least one line of height is kept. With maxLines_ at 3, 7 wrapped lines count as 3;
    // maxLines_ itself must be at least 1 for the clamp to be valid.
    const int shown = std::clamp(static_cast<int>(count), 1, maxLines_);
    return shown * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize LineLimitedLabel::sizeHint() const
{
    const int width = QLabel::sizeHint().width();
    return {width, heightForWidth(width)};
}

QSize LineLimitedLabel::minimumSizeHint() const
{
    // A long word breaks rather than widening the panel.
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right(), fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
}

void LineLimitedLabel::paintEvent(QPaintEvent*)
{
    const QRect area = contentsRect();
    const QString text = displayText();
    const auto lines = wrap(text, area.width());
    const QFontMetrics metrics = fontMetrics();
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const int shown = std::min(static_cast<int>(lines.size()), maxLines_);
    for (int index = 0; index < shown; ++index) {
        const Line& line = lines[static_cast<size_t>(index)];
        // With maxLines_ at 2 and 5 wrapped lines, index 1 is cut and takes all the remaining
        // text, so that elidedText() has more than fits; with exactly 2 lines nothing is cut.
        const bool cut = index == maxLines_ - 1 && lines.size() > static_cast<size_t>(maxLines_);
        QString part = cut ? text.mid(line.start) : text.mid(line.start, line.length);
        part.replace(QChar::LineSeparator, ' ');
        if (cut) part = metrics.elidedText(part.simplified(), Qt::ElideRight, area.width());
        painter.drawText(area.left(), area.top() + index * metrics.lineSpacing() + metrics.ascent(), part.trimmed());
    }
}
