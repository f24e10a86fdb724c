#pragma once
// How the windows wrap text that may hold long paths: at word boundaries,
// and inside a word only when the word alone is wider than the line, so a
// path is broken instead of cut at the right edge.
#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QTextOption>

namespace kestrin {

inline constexpr QTextOption::WrapMode LONG_TEXT_WRAP = QTextOption::WrapAtWordBoundaryOrAnywhere;

// A plain-text label wrapped with LONG_TEXT_WRAP: never wider than its
// maximum width, as tall as its wrapped lines. QLabel's own wrapping keeps a
// word whole and lets it run past the edge.
class WrappingLabel final : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString &text = {}, QWidget *parent = nullptr);

    // Shows `text` and exposes it as the accessible description, so the two
    // never differ.
    void set_line_text(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The text laid out `width` pixels wide; -1 for no wrapping at all.
    QTextDocument &laid_out(qreal width) const;
    int extra_width() const;
    int extra_height() const;

    mutable QTextDocument document_;
    mutable QString laid_text_;
};

}  // namespace kestrin
