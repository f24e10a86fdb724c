/*
 * Builds the whole bar once, in the constructor, as a single row filled from left to right. The
 * logo file is read and shrunk first, and the outcome decides whether the brand label shows a
 * picture or the name. Clicks are not connected here; the buttons are reached through the class's
 * public pointers.
 */
#include "app/ui/header_bar.h"

#include "app/app_paths.h"
#include "core/ui/app_styles.h"

#include <QFile>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace kestrin {

// A logo 100 pixels high gives factor 3 and (100 + 2) / 3 = 34 rows, the last taken from row 33 *
// 3 = 99.
QImage reduce_logo(const QImage &logo) {
    if (logo.isNull())
        return {};
    // The division rounds down, so 28 is not a ceiling: 55 rows stay 55, while 56 become 28. Below
    // 28 the quotient is 0, and max keeps it from being used as a divisor.
    const int factor = std::max(1, logo.height() / 28);
    if (factor == 1)
        return logo;
    // The loop reads each pixel as a 32-bit QRgb, which needs this format whatever the file held.
    QImage src = logo.convertToFormat(QImage::Format_ARGB32);
    const int w = (src.width() + factor - 1) / factor;
    const int h = (src.height() + factor - 1) / factor;
    QImage out(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(src.constScanLine(y * factor));
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = in[x * factor];
    }
    return out;
}

HeaderBar::HeaderBar(const std::filesystem::path &logo_file, QWidget *parent) : QFrame(parent) {
    setProperty("frameStyle", QStringLiteral("plain"));
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // With no automatic spacing the gaps are just the added ones, and neighbours add up: 12 + 6 =
    // 18 between the first two buttons.
    row->setSpacing(0);

    brand = new QLabel(this);
    QString file = QString::fromStdString(logo_file.string());
    if (QFile::exists(file)) {
        QImage loaded(file);
        logo_image = reduce_logo(loaded);
    }
    // A missing file and one that Qt cannot decode both leave the image null and end in the text
    // branch.
    if (!logo_image.isNull()) {
        brand->setPixmap(QPixmap::fromImage(logo_image));
        brand->setAccessibleName(QString::fromLatin1(APP_NAME));
    } else {
        brand->setText(QString::fromLatin1(APP_NAME));
        QFont f(QStringLiteral("Segoe UI"), 16);
        f.setBold(true);
        brand->setFont(f);
    }
    row->addWidget(brand);
    row->addSpacing(10);
    row->addStretch(1);

    backup_center_button = make_button(QStringLiteral("Backup Center"), "Account", this);
    row->addSpacing(12);
    row->addWidget(backup_center_button);
    row->addSpacing(12);

    check_updates_button = make_button(QStringLiteral("Check Updates"), "Account", this);
    row->addSpacing(6);
    row->addWidget(check_updates_button);
    row->addSpacing(6);

    settings_button = make_button(QStringLiteral("Settings"), "Account", this);
    settings_button->setAccessibleName(settings_button->text());
    row->addWidget(settings_button);
    row->addSpacing(6);

    credit = new QLabel(QStringLiteral(KESTRIN_CREDIT), this);
    row->addWidget(credit);
}

}  // namespace kestrin
