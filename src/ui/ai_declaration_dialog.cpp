/*
 * Builds a modal dialog that previews the declaration in the chosen voice and copies it on
 * request. The radio buttons lead to update_preview, which fetches the text and then resets the
 * copy button and the status line; copy_to_clipboard takes its text from the preview and marks it
 * as copied until the next update. install adds the menu action, which opens a new dialog through
 * open_ai_declaration_dialog each time.
 */
#include "ui/ai_declaration_dialog.h"

#include "modules/ai_declaration.h"
#include "modules/logging.h"
#include "widgets/overlay_helper.h"
#include "widgets/window_context.h"

#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

namespace {

// Shared by the constructor and _reset_copy_state, so the button returns to exactly its first
// caption.
const QString COPY_TEXT = QStringLiteral("Copy to clipboard");

// Set on the dialog and inherited by its children. The two QFrame rules match by object name, so a
// renamed frame loses its look without any error. The footer repeats the card's 10px radius at the
// bottom because it lies flush with the card's lower corners and would otherwise cover them with
// square ones.
const QString CARD_STYLE = QStringLiteral(
    "QFrame#declarationCard { background: #ffffff; border-radius: 10px; }"
    "QFrame#declarationFooter { background: #f0f0f0; border-top: 1px solid #bdbdbd;"
    "  border-bottom-left-radius: 10px; border-bottom-right-radius: 10px; }"
    "QPushButton { background: #ffffff; border: 1px solid #dcdcdc; border-radius: 8px; padding: 4px 12px; }"
    "QPushButton:hover { background: #f5f5f5; }"
    "QPushButton:pressed { background: #eeeeee; }"
    "QPushButton:disabled { color: #8a8a8a; }"
    "QScrollBar:vertical { width: 4px; background: transparent; margin: 0; }"
    "QScrollBar:horizontal { height: 4px; background: transparent; margin: 0; }"
    "QScrollBar::handle { background: #f29900; border-radius: 2px; min-height: 20px; min-width: 20px; }"
    "QScrollBar::handle:hover { background: #ffab1a; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"
    "QPlainTextEdit { border: 1px solid #e3e3e3; border-radius: 6px; background: #ffffff; }");

const QString STATUS_STYLE = QStringLiteral("color: #666666; font-style: italic; font-size: 14px;");
const QString STATUS_COPIED_STYLE = QStringLiteral("color: #1a7f37; font-style: italic; font-size: 14px;");

}  // namespace

AIDeclarationDialog::AIDeclarationDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Artificial Intelligence Declaration"));
    setModal(true);
    setMinimumSize(720, 520);
    resize(860, 560);
    setStyleSheet(CARD_STYLE);

    auto* outer = new QVBoxLayout(this);
    // The shadow is painted outside the card, so these margins are also the room in which it
    // shows.
    outer->setContentsMargins(16, 16, 16, 14);
    outer->setSpacing(8);

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("declarationCard"));
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    card->setGraphicsEffect(shadow);
    outer->addWidget(card);

    auto* card_layout = new QVBoxLayout(card);
    // No margins here, so that the footer's background and top border reach the card's edges; the
    // content widget brings its own padding.
    card_layout->setContentsMargins(0, 0, 0, 0);
    card_layout->setSpacing(0);

    auto* content = new QWidget(card);
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(16, 14, 16, 12);
    content_layout->setSpacing(10);

    auto* heading = new QLabel(QStringLiteral("Declaration of Generative Artificial Intelligence and Artificial "
                                              "Intelligence-assisted technologies in the writing process"),
                               content);
    heading->setWordWrap(true);
    QFont heading_font = heading->font();
    heading_font.setPointSize(14);
    heading_font.setWeight(QFont::DemiBold);
    heading->setFont(heading_font);
    content_layout->addWidget(heading);

    auto* modes = new QHBoxLayout();
    modes->setSpacing(18);
    single_ = new QRadioButton(QStringLiteral("Single author (I)"), content);
    multiple_ = new QRadioButton(QStringLiteral("Multiple authors (We)"), content);
    // The group only manages exclusivity and draws nothing; the dialog owns it as its parent.
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(single_);
    group->addButton(multiple_);
    // Checked before the signals are connected: update_preview would otherwise run while preview_,
    // copy_ and status_ are still null.
    single_->setChecked(true);
    modes->addWidget(single_);
    modes->addWidget(multiple_);
    modes->addStretch(1);
    content_layout->addLayout(modes);

    preview_ = new QPlainTextEdit(content);
    preview_->setReadOnly(true);
    preview_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont preview_font = preview_->font();
    preview_font.setPointSize(12);
    preview_->setFont(preview_font);
    // The stretch of 1 gives spare height to the preview, while the heading and the radio buttons
    // keep theirs.
    content_layout->addWidget(preview_, 1);
    card_layout->addWidget(content, 1);

    auto* footer = new QFrame(card);
    footer->setObjectName(QStringLiteral("declarationFooter"));
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(16, 10, 16, 10);
    footer_layout->setSpacing(10);
    status_ = new QLabel(footer);
    status_->setTextFormat(Qt::PlainText);
    status_->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    footer_layout->addWidget(status_, 0, Qt::AlignVCenter);
    footer_layout->addStretch(1);
    copy_ = new QPushButton(COPY_TEXT, footer);
    copy_->setMinimumSize(140, 34);
    footer_layout->addWidget(copy_);
    auto* close = new QPushButton(QStringLiteral("Close"), footer);
    close->setMinimumSize(96, 34);
    footer_layout->addWidget(close);
    card_layout->addWidget(footer);

    // Only a button becoming checked changes the voice: clicking the checked one does nothing.
    connect(single_, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) update_preview();
    });
    connect(multiple_, &QRadioButton::toggled, this, [this](bool checked) {
        if (checked) update_preview();
    });
    connect(copy_, &QPushButton::clicked, this, &AIDeclarationDialog::copy_to_clipboard);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // Fills the preview for the initial single-author choice. It has to come after all the widgets
    // are made, since it uses the radio button, the preview, the copy button and the status label.
    update_preview();
}

// Undoes what copy_to_clipboard shows. "Copied" would be untrue once the preview holds another
// text, so each update ends here.
void AIDeclarationDialog::_reset_copy_state()
{
    copy_->setEnabled(true);
    copy_->setText(COPY_TEXT);
    status_->clear();
    status_->setStyleSheet(STATUS_STYLE);
}

void AIDeclarationDialog::update_preview()
{
    // This runs from a button's signal, and Qt does not support exceptions passing through its
    // event handling, so a standard exception is logged here and goes no further.
    try {
        const auto mode = multiple_->isChecked() ? ai_declaration::AuthorMode::MULTIPLE : ai_declaration::AuthorMode::SINGLE;
        preview_->setPlainText(ai_declaration::get_declaration(mode));
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Failed to update Artificial Intelligence declaration preview"), e);
        // Clears the text of the previous voice, which would no longer match the checked button.
        // copy_to_clipboard then finds nothing to copy.
        preview_->clear();
    }
    // Reached after success and after a caught failure alike, so the copy button is enabled again
    // in both cases.
    _reset_copy_state();
}

void AIDeclarationDialog::copy_to_clipboard()
{
    // Reads the preview instead of composing the text again, so what is copied is what the user
    // sees, less any blanks at the ends. With an empty preview the clipboard, the button and the
    // status all stay as they are.
    const QString text = preview_->toPlainText().trimmed();
    if (text.isEmpty()) return;
    QGuiApplication::clipboard()->setText(text);
    status_->setStyleSheet(STATUS_COPIED_STYLE);
    status_->setText(QStringLiteral("Copied to clipboard."));
    // The button stays disabled until update_preview runs again, which in this dialog means
    // choosing the other voice.
    copy_->setEnabled(false);
    copy_->setText(QStringLiteral("Copied"));
}

namespace ai_declaration_dialog {

void open_ai_declaration_dialog(WindowContext& context)
{
    QWidget* window = context.parent_widget();
    overlay_helper::DialogOptions options;
    options.overlay_mode = context.overlay_mode();
    // The window becomes the dialog's parent, and so its owner in Qt's object tree. Each call
    // makes a fresh dialog, which starts with the single-author voice and nothing marked as
    // copied.
    overlay_helper::show_dialog(window, new AIDeclarationDialog(window), options);
}

void install(WindowContext& context)
{
    QAction* action = context.tools_menu()->addAction(QStringLiteral("Artificial Intelligence Declaration\u2026"));
    // The lambda keeps a reference to the context, which must therefore live as long as the action
    // can be triggered. With the parent widget as the receiver, Qt drops the connection when that
    // widget is destroyed.
    QObject::connect(action, &QAction::triggered, context.parent_widget(),
                     [&context]() { open_ai_declaration_dialog(context); });
}

}  // namespace ai_declaration_dialog
