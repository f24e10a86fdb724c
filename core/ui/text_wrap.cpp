/*
 * Measures and paints a label's text through one QTextDocument instead of QLabel's own text
 * layout, so the height a layout reserves matches the lines drawn. sizeHint, heightForWidth and
 * paintEvent all reach the document through laid_out(), which first brings its font, text and
 * width up to date. Widths given to laid_out() exclude the label's margins, which are added back
 * to the sizes reported.
 */
#include "core/ui/text_wrap.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kestrin {

WrappingLabel::WrappingLabel(const QString &text, QWidget *parent) : QLabel(parent) {
    // Paths and failure texts are shown as they are, never read as markup.
    setTextFormat(Qt::PlainText);
    // Keeps QLabel's height-for-width size policy.
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The label's own margins are counted separately; a document margin would add to them and
    // shift the text.
    document_.setDocumentMargin(0);
    QTextOption option = document_.defaultTextOption();
    option.setWrapMode(LONG_TEXT_WRAP);
    document_.setDefaultTextOption(option);
    set_line_text(text);
}

void WrappingLabel::set_line_text(const QString &text) {
    setText(text);
    setAccessibleDescription(text);
}

// The returned document is shared: the next call with another width lays it out anew.
QTextDocument &WrappingLabel::laid_out(qreal width) const {
    if (document_.defaultFont() != font())
        document_.setDefaultFont(font());
    // Comparing with text() also catches a plain setText(), and the document is rebuilt only when
    // the text changed.
    if (laid_text_ != text()) {
        laid_text_ = text();
        document_.setPlainText(laid_text_);
    }
    document_.setTextWidth(width);
    return document_;
}

int WrappingLabel::extra_width() const {
    const QMargins m = contentsMargins();
    return m.left() + m.right();
}

int WrappingLabel::extra_height() const {
    const QMargins m = contentsMargins();
    return m.top() + m.bottom();
}

bool WrappingLabel::hasHeightForWidth() const {
    return true;
}

int WrappingLabel::heightForWidth(int width) const {
    // With margins of 4 and 4, a width of 100 leaves 92 and a width of 5 would leave -3. The floor
    // of 1 matters because a negative width turns wrapping off.
    const int content = std::max(1, width - extra_width());
    return int(std::ceil(laid_out(content).size().height())) + extra_height();
}

QSize WrappingLabel::sizeHint() const {
    // Unwrapped, the ideal width is that of the longest line. If that is 900 and the maximum width
    // 400, the hint is 400 wide and as tall as the text wrapped there.
    const int natural = int(std::ceil(laid_out(-1).idealWidth())) + extra_width();
    const int width = std::min(natural, maximumWidth());
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const {
    // Any width holds the text, a few characters to a line; the height
    // follows the width given.
    const int width = std::min(fontMetrics().averageCharWidth() * 10 + extra_width(), maximumWidth());
    return {width, fontMetrics().height() + extra_height()};
}

void WrappingLabel::paintEvent(QPaintEvent *event) {
    // Draws only the frame: QLabel's own paintEvent would draw the text a second time, wrapped its
    // own way.
    QFrame::paintEvent(event);
    const QRect area = contentsRect();
    QTextDocument &document = laid_out(area.width());
    QPainter painter(this);
    painter.translate(area.topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The document draws with the Text colour, while a label's colour is that of its foreground
    // role.
    context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    context.clip = QRectF(0, 0, area.width(), area.height());
    document.documentLayout()->draw(&painter, context);
}

}  // namespace kestrin
