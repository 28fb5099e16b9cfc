// A plain-text label that wraps at its width to at most a given number of lines, the
// last one ending in "…" when the text goes on; a word longer than a line breaks
// anywhere. It asks the layout for exactly the lines it shows, so a panel sized from
// its layout cuts nothing. text() stays the whole text.
#pragma once

#include <QLabel>

#include <vector>

class LineLimitedLabel : public QLabel {
public:
    LineLimitedLabel(int maxLines, QWidget* parent);

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Line {
        int start;
        int length;
    };
    // The text as a layout wraps it at the width, all lines (more than maxLines_ when it goes on).
    std::vector<Line> wrap(const QString& text, int width) const;
    QString displayText() const;

    int maxLines_;
};
