/*
 * Offers the analysis views as radio buttons beside Open and Cancel, and keeps the answer as an
 * optional value. A caller runs the dialog to its end and then copies the answer with
 * `get_choice()` while the dialog still exists.
 */
#pragma once
// The small dialog that asks which analysis view to open over the visible articles.
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <optional>

class QButtonGroup;
class QPushButton;
class QRadioButton;

// The view chosen with "Open": "synthesis", "overlap", "components" or "themes".
struct MatrixViewChoice {
    // `create_view_dialog` compares this string exactly, case included.
    QString view;
};

class MatrixViewChooserDialog : public QDialog {
    Q_OBJECT
public:
    explicit MatrixViewChooserDialog(QWidget* parent = nullptr, const QString& default_view = QStringLiteral("synthesis"),
                                     bool enable_components = true, bool enable_themes = true);

    std::optional<MatrixViewChoice> get_choice() const { return choice_; }

    QRadioButton* synthesis_button() const { return synthesis_; }
    QRadioButton* overlap_button() const { return overlap_; }
    QRadioButton* components_button() const { return components_; }
    QRadioButton* themes_button() const { return themes_; }
    QPushButton* open_button() const { return open_; }
    QPushButton* cancel_button() const { return cancel_; }

private:
    void refresh_weights();
    void accept_choice();

    QButtonGroup* group_ = nullptr;
    QRadioButton* synthesis_ = nullptr;
    QRadioButton* overlap_ = nullptr;
    QRadioButton* components_ = nullptr;
    QRadioButton* themes_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* cancel_ = nullptr;
    // Starts empty, so a caller can tell that nothing was chosen without comparing view names.
    std::optional<MatrixViewChoice> choice_;
};
