/*
 * Builds a small modal dialog that offers four matrix views as radio buttons and records the one
 * picked as a lower-case key. The constructor lays out the panel, disables the views the caller
 * rules out, preselects a default and only then wires the signals. Each toggle redraws the labels
 * so that the checked one is bold. Open stores the key and then accepts the dialog, while Cancel
 * rejects it without touching the stored choice.
 */
#include "ui/matrix_view_chooser_dialog.h"

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

MatrixViewChooserDialog::MatrixViewChooserDialog(QWidget* parent, const QString& default_view, bool enable_components,
                                                 bool enable_themes)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Choose a Matrix View"));
    setModal(true);
    // The style sheet below selects by object name, so this name and the panel's must match its
    // selectors or the colours and border are lost.
    setObjectName(QStringLiteral("matrixViewChooser"));
    setStyleSheet(
        QStringLiteral("QDialog#matrixViewChooser { background: #f2f2f2; }"
                       "QFrame#chooserPanel { background: #ffffff; border: 1px solid #d9d9d9; border-radius: 8px; }"));

    auto* outer = new QVBoxLayout(this);
    // The right and bottom margins leave room for the panel's shadow.
    outer->setContentsMargins(10, 10, 16, 16);
    outer->setSpacing(0);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("chooserPanel"));
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(22);
    shadow->setOffset(4, 5);
    shadow->setColor(QColor(0, 0, 0, 75));
    panel->setGraphicsEffect(shadow);
    outer->addWidget(panel);

    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    auto* heading = new QLabel(QStringLiteral("Select a matrix view:"), panel);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(heading);

    synthesis_ = new QRadioButton(QStringLiteral("Synthesis Matrix"), panel);
    overlap_ = new QRadioButton(QStringLiteral("Overlap Grid"), panel);
    components_ = new QRadioButton(QStringLiteral("Components Matrix"), panel);
    themes_ = new QRadioButton(QStringLiteral("Themes Matrix"), panel);
    // Exclusivity means that checking one button unchecks the previous one, which accept_choice
    // relies on.
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    for (QRadioButton* b : {synthesis_, overlap_, components_, themes_}) {
        group_->addButton(b);
        layout->addWidget(b);
    }
    components_->setEnabled(enable_components);
    themes_->setEnabled(enable_themes);
    layout->addSpacing(6);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    open_ = new QPushButton(QStringLiteral("Open"), panel);
    // Enter triggers Open; with auto-default off, Cancel does not take over that role when it gets
    // the focus.
    open_->setDefault(true);
    open_->setAutoDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), panel);
    cancel_->setAutoDefault(false);
    buttons->addWidget(open_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);

    // Case and outer spaces are ignored. An unknown or empty name, or a view that is disabled,
    // falls back to the synthesis matrix: " Themes " becomes "themes", but selects synthesis when
    // enable_themes is false.
    const QString wanted = default_view.trimmed().toLower();
    QRadioButton* initial = synthesis_;
    if (wanted == QLatin1String("overlap"))
        initial = overlap_;
    else if (wanted == QLatin1String("components") && enable_components)
        initial = components_;
    else if (wanted == QLatin1String("themes") && enable_themes)
        initial = themes_;
    initial->setChecked(true);

    for (QRadioButton* b : {synthesis_, overlap_, components_, themes_})
        connect(b, &QRadioButton::toggled, this, [this](bool) { refresh_weights(); });
    // The initial check happened before the signals were connected, so the first bold label has to
    // be set by hand.
    refresh_weights();

    connect(open_, &QPushButton::clicked, this, &MatrixViewChooserDialog::accept_choice);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    resize(420, 205);
}

// Recomputes all four fonts from the checked states, so it may run repeatedly; one switch calls it
// twice, for the button turned off and the one turned on.
void MatrixViewChooserDialog::refresh_weights()
{
    for (QRadioButton* b : {synthesis_, overlap_, components_, themes_}) {
        QFont f = b->font();
        f.setBold(b->isChecked());
        b->setFont(f);
    }
}

void MatrixViewChooserDialog::accept_choice()
{
    // Themes has no test of its own: it is what remains when none of the other three is checked.
    QString view = QStringLiteral("themes");
    if (synthesis_->isChecked())
        view = QStringLiteral("synthesis");
    else if (overlap_->isChecked())
        view = QStringLiteral("overlap");
    else if (components_->isChecked())
        view = QStringLiteral("components");
    // Stored before accept(), so that the choice is already in place when the dialog reports
    // acceptance.
    choice_.emplace(MatrixViewChoice{view});
    accept();
}
