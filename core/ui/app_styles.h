#pragma once
// The look: the Fusion theme and one application style sheet built from the
// colour table. Buttons name their style by a dynamic property "role".
#include <QString>
#include <map>
#include <string>

class QPushButton;
class QWidget;

namespace kestrin {

inline constexpr const char *UPLOAD_DOWNLOAD_COLOR = "#2e8b57";
inline constexpr const char *DELETE_COLOR = "#ff6347";
inline constexpr const char *FOLDER_BUTTON_COLOR = "#f6b51d";
// The ring of the control that has the keyboard focus.
inline constexpr const char *FOCUS_RING_COLOR = "#facc15";

using ColorTable = std::map<std::string, std::string>;
const ColorTable &default_colors();

struct ButtonStyle {
    QString bg, hover, pressed, text, disabled_text;
};

// Builds the style sheet in the two steps in which the window makes its
// styles; later rules of equal weight win, which is how the second step
// remakes "Folder".
class StyleSheetBuilder {
public:
    explicit StyleSheetBuilder(const ColorTable &colors) : colors_(colors) {}
    // Frames, labels, entries, the base style and the ten named button styles.
    void add_base_styles();
    // "Green", "Tomato" and the remade "Folder".
    void add_transfer_button_styles();
    // A 2-pixel ring in FOCUS_RING_COLOR on the button, check box, field or
    // list that has the keyboard focus; added after every other rule.
    void add_focus_ring();
    const QString &sheet() const { return sheet_; }

private:
    // Box::own sets a border that shows only as the focus ring, and the inner spacing; with
    // Box::base the rule sets colours only and the base style's box holds.
    enum class Box { own, base };
    void add_button(const QString &role, const ButtonStyle &style, Box box);
    QString color(const char *key) const;

    const ColorTable &colors_;
    QString sheet_;
};

// Selects the flat theme; a failure leaves the default one.
void select_flat_theme();

// Gives a button its named style (an empty role is the base style).
void set_button_role(QPushButton *button, const char *role);

// A new button with its text and named style.
QPushButton *make_button(const QString &text, const char *role, QWidget *parent);

}  // namespace kestrin
