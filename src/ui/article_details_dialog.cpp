#include "ui/article_details_dialog.h"

#include "config.h"
#include "modules/logging.h"
#include "widgets/overlay_helper.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include <exception>

namespace {

// The value under `key` as text; nullopt when the key is absent or holds nothing.
std::optional<QString> lookup(const FieldMap& details, const QString& key)
{
    const QVariant v = details.value(key);
    if (!v.isValid() || v.isNull()) return std::nullopt;
    return v.toString();
}

QString rgb(const QPalette& p, QPalette::ColorRole role)
{
    return p.color(QPalette::Active, role).name();
}

// Runs a callback; whatever it throws is logged with `message` ("... failed: %s") and stops here.
template <typename F>
void guarded(const char* message, F&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt(message, e.what()), e);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logging::error_with_trace(logging::fmt(message, logging::describe_exception(error)), error);
    }
}

}  // namespace

const QList<ArticleDetailsDialog::Row>& ArticleDetailsDialog::_rows()
{
    static const QList<Row> rows = {
        {QStringLiteral("title"), QStringLiteral("Title:"), {}},
        {QStringLiteral("reference"), QStringLiteral("Reference:"), {}},
        {QStringLiteral("summary"), QStringLiteral("Summary:"), {}},
        {QStringLiteral("identified_research_gaps"), QStringLiteral("Research gap:"), {QStringLiteral("research_gap")}},
        {QStringLiteral("research_problem"), QStringLiteral("Research problem:"), {}},
        {QStringLiteral("theories_frameworks"), QStringLiteral("Theories / Frameworks:"), {}},
        {QStringLiteral("key_constructs_concepts"), QStringLiteral("Key Constructs / Concepts:"), {}},
        {QStringLiteral("methodology"), QStringLiteral("Methodology:"), {}},
        {QStringLiteral("key_findings"), QStringLiteral("Key findings:"), {QStringLiteral("findings")}},
    };
    return rows;
}

std::optional<QString> ArticleDetailsDialog::_get_value(const FieldMap& details, const Row& row)
{
    if (row.key == u"theories_frameworks") {
        const QString value = lookup(details, row.key).value_or(QString()).trimmed();
        return value.isEmpty() ? NOT_EXPLICITLY_STATED : value;
    }
    if (auto v = lookup(details, row.key); v && !v->isEmpty()) return v;
    for (const QString& alt : row.alternatives)
        if (auto v = lookup(details, alt); v && !v->isEmpty()) return v;
    return std::nullopt;
}

QString ArticleDetailsDialog::_style_sheet(const QPalette& p)
{
    const QString window = rgb(p, QPalette::Window);
    const QString window_text = rgb(p, QPalette::WindowText);
    return QStringLiteral(
               "QWidget { background-color: %1; color: %2; }"
               "QLineEdit, QTextEdit, QPlainTextEdit { background-color: %3; color: %4;"
               " selection-background-color: %5; selection-color: %6; }"
               "QLabel { color: %2; }"
               // Decoration carried by the object names.
               "QFrame#articleDetailsPanel { border: 1px solid %7; border-radius: 8px; }"
               "QLabel#leftLabel { font-weight: bold; padding-top: 6px; }"  // level with the value below the divider
               "QFrame#redDivider { background-color: #D64541; border: none; }"
               "QWidget#footerBar { border-top: 1px solid %7; }"
               "QLabel#footerNote { color: %8; }"
               "QPushButton#neutralBtn { background-color: %9; color: %10; border: 1px solid %7;"
               " border-radius: 6px; padding: 4px 14px; }"
               "QPushButton#neutralBtn:hover { background-color: %11; }"
               "QPushButton#neutralBtn:pressed { background-color: %7; }")
        .arg(window, window_text, rgb(p, QPalette::Base), rgb(p, QPalette::Text), rgb(p, QPalette::Highlight),
             rgb(p, QPalette::HighlightedText), rgb(p, QPalette::Mid), rgb(p, QPalette::PlaceholderText),
             rgb(p, QPalette::Button))
        .arg(rgb(p, QPalette::ButtonText), rgb(p, QPalette::Midlight));
}

ArticleDetailsDialog::ArticleDetailsDialog(const FieldMap& details, PrintCallback on_print, NotesCallback on_open_notes,
                                           QWidget* parent)
    : QDialog(parent), on_print_(std::move(on_print)), on_open_notes_(std::move(on_open_notes))
{
    setWindowTitle(QStringLiteral("Article Details"));
    setModal(!config::IS_MAC);
    setMinimumSize(720, 480);
    resize(1000, 620);
    setSizeGripEnabled(true);
    setStyleSheet(_style_sheet(palette()));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 14);
    outer->setSpacing(8);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("articleDetailsPanel"));
    panel->setAutoFillBackground(true);
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    panel->setGraphicsEffect(shadow);
    outer->addWidget(panel);

    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(0, 0, 0, 0);
    panel_layout->setSpacing(0);

    auto* scroll = new QScrollArea(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    panel_layout->addWidget(scroll, 1);

    auto* content = new QWidget(scroll);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(14, 14, 14, 10);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);

    int grid_row = 0;
    for (const Row& row : _rows()) {
        const std::optional<QString> value = _get_value(details, row);
        if (!value) continue;

        auto* label = new QLabel(row.label, content);
        label->setObjectName(QStringLiteral("leftLabel"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(false);
        label->setMinimumWidth(180);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(label, grid_row, 0, Qt::AlignTop);

        auto* column = new QWidget(content);
        column->setObjectName(QStringLiteral("valueCol"));
        auto* column_layout = new QVBoxLayout(column);
        column_layout->setContentsMargins(6, 2, 6, 6);
        column_layout->setSpacing(6);

        auto* divider = new QFrame(column);
        divider->setObjectName(QStringLiteral("redDivider"));
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        divider->setFixedHeight(1);
        column_layout->addWidget(divider);

        // Record text is shown as written: a title like "Effects of <i>p</i> < .05" keeps its tags.
        auto* text = new QLabel(*value, column);
        text->setObjectName(QStringLiteral("valueText"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        column_layout->addWidget(text);

        grid->addWidget(column, grid_row, 1);
        ++grid_row;
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(grid_row, 1);  // rows keep to the top when they are few
    scroll->setWidget(content);

    auto* footer = new QWidget(panel);
    footer->setObjectName(QStringLiteral("footerBar"));
    footer->setAttribute(Qt::WA_StyledBackground);
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(16, 10, 16, 10);
    footer_layout->setSpacing(10);
    auto* note = new QLabel(
        QStringLiteral("\u26A0 A quick proofread won\u2019t hurt \u2014 give the details a second look."), footer);
    note->setObjectName(QStringLiteral("footerNote"));
    note->setTextFormat(Qt::PlainText);
    footer_layout->addWidget(note, 0, Qt::AlignVCenter);
    footer_layout->addStretch(1);
    const auto add_button = [&](const QString& text) {
        auto* b = new QPushButton(text, footer);
        b->setObjectName(QStringLiteral("neutralBtn"));
        b->setMinimumSize(96, 34);
        footer_layout->addWidget(b);
        return b;
    };
    connect(add_button(QStringLiteral("Print")), &QPushButton::clicked, this, &ArticleDetailsDialog::_on_print);
    connect(add_button(QStringLiteral("Notes")), &QPushButton::clicked, this, &ArticleDetailsDialog::_on_open_notes);
    connect(add_button(QStringLiteral("Close")), &QPushButton::clicked, this, &QDialog::accept);
    panel_layout->addWidget(footer);

    _place();
}

void ArticleDetailsDialog::_on_print()
{
    if (!on_print_) return;
    guarded("Print handler failed: %s", [this]() { on_print_(); });
}

void ArticleDetailsDialog::_on_open_notes()
{
    if (!on_open_notes_) return;
    guarded("Open notes handler failed: %s", [this]() { on_open_notes_(this); });
}

void ArticleDetailsDialog::_place()
{
    try {
        QWidget* over = parentWidget();
        if (over && over->isVisible()) {
            const QRect area(over->mapToGlobal(QPoint(0, 0)), over->size());
            move(area.center() - QPoint(width() / 2, height() / 2));
        } else {
            QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
            if (!screen) screen = QGuiApplication::primaryScreen();
            if (!screen) return;
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
        // A parent partly off the screen, or a small screen, must not push the dialog off it.
        overlay_helper::keep_inside_available(this, over);
    } catch (...) {
        // Placement is a nicety; the platform's position will do.
    }
}
