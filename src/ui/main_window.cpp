/*
 * Runs the library window: a table of article records with a filter, flagged-only and to-check
 * views, column sorting, details dialogs and imports. A load puts the records into lists_.all,
 * newest first, and rebuilds the search index and sort keys, which use the same positions.
 * lists_.visible holds the positions to show, in row order; filtering and sorting change only that
 * list, and the model is then refilled from it. Code that replaces lists_.all must therefore
 * rebuild the other three before the table is filled. Store reads run either directly or on a
 * worker, and load_number_ and background_load_ decide whether a finished read is still shown.
 * Flag changes go to the store first and reach the records in memory only when the store accepted
 * them.
 */
#include "ui/main_window.h"

#include "config.h"
#include "modules/ai_handler.h"
#include "modules/ai_service.h"
#include "modules/db_handler.h"
#include "modules/event_wait.h"
#include "modules/evidence_background.h"
#include "modules/evidence_store.h"
#include "modules/logging.h"
#include "modules/session_state.h"
#include "modules/system_open.h"
#include "ui/article_details_dialog.h"
#include "ui/article_import.h"
#include "ui/disclaimer_dialog.h"
#include "ui/features.h"
#include "ui/help_menu.h"
#include "ui/settings_dialog.h"
#include "widgets/dialogs.h"
#include "widgets/overlay_helper.h"
#include "widgets/user_notices.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QFutureWatcher>
#include <QtCore/QThreadPool>
#include <QtCore/QItemSelectionModel>
#include <QtCore/QRegularExpression>
#include <QtCore/QSignalBlocker>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QPalette>
#include <QtGui/QShowEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTableView>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QtGui/QScreen>

#include <algorithm>
#include <exception>
#include <functional>
#include <numeric>
#include <optional>

namespace main_window {

// Queries typed into the filter pass through here before _matching compares them, so query
// handling stays with text_search and is not repeated in the window.
QString _normalise_search_text(const QString& text)
{
    return text_search::normalise(text);
}

QString _build_article_search_blob(const JournalReview& article)
{
    return text_search::article_text(article);
}

const QList<Link>& _tools_links()
{
    // Built on the first call and kept for the rest of the program, so callers may hold the
    // returned reference.
    static const QList<Link> links = {
        {QStringLiteral("ABDC Journal Quality List (Official)"),
         QUrl(QStringLiteral("https://abdc.edu.au/abdc-journal-quality-list/"))},
        {QStringLiteral("SCIMAGO"), QUrl(QStringLiteral("https://www.scimagojr.com/"))},
        {QStringLiteral("CrossRef"), QUrl(QStringLiteral("https://www.crossref.org/"))},
        {QStringLiteral("Scopus"), QUrl(QStringLiteral("https://www.scopus.com/"))},
        {QStringLiteral("Web of Science"), QUrl(QStringLiteral("https://www.webofscience.com/"))},
        {QStringLiteral("ZoteroBib"), QUrl(QStringLiteral("https://zbib.org/"))},
    };
    return links;
}

QUrl _openai_login_url()
{
    return QUrl(QStringLiteral("https://platform.openai.com/login"));
}

}  // namespace main_window

using main_window::LibraryTableModel;

namespace {

// Set on the window, so it reaches the scroll bars of child widgets too. The zero-sized add-line
// and sub-line parts remove the arrow buttons and leave only the handle.
const QString WINDOW_STYLE = QStringLiteral(
    "QScrollBar:vertical { width: 6px; border: none; background: #f5f5f5; margin: 0px; }"
    "QScrollBar:horizontal { height: 6px; border: none; background: #f5f5f5; margin: 0px; }"
    "QScrollBar::handle:vertical { background: orange; min-height: 20px; border-radius: 3px; }"
    "QScrollBar::handle:horizontal { background: orange; min-width: 20px; border-radius: 3px; }"
    "QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: darkorange; }"
    "QScrollBar::add-line, QScrollBar::sub-line { border: none; background: none; width: 0px; height: 0px; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");

// Set on the table itself, on top of the window's style. The selected colours are fixed here, so a
// selected row looks the same whatever the system palette says.
const QString TABLE_STYLE = QStringLiteral(
    "QTableView::item:selected { background-color: #FFFFF0; color: black; }"
    "QToolTip { background-color: #f0f0f0; color: rgb(255, 102, 0); border: 1px solid #cccccc; }"
    "QHeaderView::section { background-color: #ADD8E6; color: black; font-weight: bold;"
    " border: 1px solid #C0C0C0; }");

// Suspends repainting of a widget for as long as it lives.
struct UpdatesSuspended {
    // The pointer is used again in the destructor, so the widget must outlive the guard.
    explicit UpdatesSuspended(QWidget* w) : widget(w) { widget->setUpdatesEnabled(false); }
    ~UpdatesSuspended() { widget->setUpdatesEnabled(true); }
    // A copy would switch repainting back on when it dies, while the first guard is still meant to
    // hold it off.
    UpdatesSuspended(const UpdatesSuspended&) = delete;
    UpdatesSuspended& operator=(const UpdatesSuspended&) = delete;
    QWidget* widget;
};

// After the window is first shown, the evidence of records without any is checked in the
// background, once the window's own start-up work is done.
constexpr int EVIDENCE_DELAY_MS = 5000;

// Converts from nanoseconds to keep fractions of a millisecond: 2,500,000 ns gives 2.5.
double elapsed_ms(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

// ---- QuenmiraApp: construction ------------------------------------------------------------

QuenmiraApp::QuenmiraApp(FirstLoad first_load)
{
    setWindowTitle(QStringLiteral("Quenmira - your literature review assistant"));
    // The size it has when restored from maximised, or where no window manager maximises it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The available area leaves out task bars and docks. On an area of 1920 by 1080 at the
        // origin the normal size is 1536 by 864, centred at 192, 108.
        const QRect area = screen->availableGeometry();
        const QSize normal(area.width() * 4 / 5, area.height() * 4 / 5);
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, normal, area));
    }
    // The maximised flag is added to the state the window already has, so its other state bits are
    // kept.
    setWindowState(windowState() | Qt::WindowMaximized);
    if (QFileInfo(config::ICON_FILE()).isFile()) setWindowIcon(QIcon(config::ICON_FILE()));

    // Must exist before _build_table runs, because that fills the service label from these
    // settings.
    settings_ = std::make_unique<QSettings>(config::SETTINGS_ORG, config::SETTINGS_APP);

    // A stored model that is not allowed reads as the default, which replaces it at once.
    current_gpt_model_ = config::read_setting(*settings_, config::SETTINGS_KEY_GPT_MODEL);
    // The current model is also passed as the fallback, so a key that was never stored compares
    // equal and nothing is written. Only a stored value that differs from the accepted one is
    // replaced.
    if (settings_->value(config::SETTINGS_KEY_GPT_MODEL, current_gpt_model_).toString() != current_gpt_model_) {
        settings_->setValue(config::SETTINGS_KEY_GPT_MODEL, current_gpt_model_);
        settings_->sync();
    }

    setStyleSheet(WINDOW_STYLE);
    _build_menus();
    _build_toolbar();
    _build_table();
    // Runs once the menus, the toolbar and the table exist, since the features add their own
    // entries to what is already built.
    features::install_all(*this);
    // At the end of the filter toolbar, after what the features put there: the articles whose
    // PDF does not support all their statements or details, or all articles again.
    view_to_check_action_ = new QAction(style()->standardIcon(QStyle::SP_MessageBoxWarning),
                                        QStringLiteral("Articles to Check"), this);
    view_to_check_action_->setCheckable(true);
    view_to_check_action_->setToolTip(
        QStringLiteral("Show only the articles with statements or details that their PDF does not support"));
    // Connected to triggered, which setChecked does not emit, so the code that corrects the check
    // mark does not start the view change a second time.
    connect(view_to_check_action_, &QAction::triggered, this, &QuenmiraApp::show_articles_to_check);
    filter_toolbar_->addAction(view_to_check_action_);
    // The toolbar makes the button when the action is added, so it can be looked up only after
    // addAction. The text is shown beside the icon for this button alone.
    if (auto* button = qobject_cast<QToolButton*>(filter_toolbar_->widgetForAction(view_to_check_action_)))
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    evidence_checker_ = new evidence_background::BackgroundChecker(this);
    // The window is the receiver, so a result signalled from another thread is delivered in the
    // window's thread, where check_counts_ and the model may be touched.
    connect(&evidence_background::notifier(), &evidence_background::Notifier::finished, this,
            &QuenmiraApp::_on_evidence_checked);

    // The window comes up with an empty table and a loading status, and the worker's result fills
    // it later. The other path returns only after the records are in place.
    if (first_load == FirstLoad::InBackground) {
        _load_articles_in_background();
        return;
    }
    // Holds off painting of the whole window until the first fill is done, so no half-built table
    // appears.
    const UpdatesSuspended suspended(this);
    load_articles_from_db();
}

QuenmiraApp::~QuenmiraApp()
{
    // The checker reads the store; it ends before anything else goes.
    delete evidence_checker_;
    // The table and its model read the lists, which die before the base class deletes children.
    delete centralWidget();
    // Comes after the table that displays it. Deleting a child by hand also removes it from the
    // window's child list, so the base class does not delete it again.
    delete model_;
}

QMenuBar* QuenmiraApp::menu_bar()
{
    return menuBar();
}

// Puts an entry directly on the menu bar in front of the given action; a null one appends it. The
// returned action is the one that fires on either platform, so callers connect to it without
// asking which kind of entry was made.
QAction* QuenmiraApp::_add_top_level_action(const QString& text, QAction* before)
{
    QMenuBar* bar = menuBar();
    if (config::IS_MAC) {
        // A native macOS menu bar does not reliably show bare actions: one menu per action.
        auto* menu = new QMenu(text, bar);
        bar->insertMenu(before, menu);
        // On macOS the entry is a menu with one item of the same text, and that item is the action
        // the caller gets.
        return menu->addAction(text);
    }
    auto* action = new QAction(text, bar);
    bar->insertAction(before, action);
    return action;
}

void QuenmiraApp::_build_menus()
{
    QMenuBar* bar = menuBar();

    file_menu_ = bar->addMenu(QStringLiteral("File"));
    connect(file_menu_->addAction(QStringLiteral("Import Folder…")), &QAction::triggered, this,
            &QuenmiraApp::import_folder);
    delete_action_ = file_menu_->addAction(QStringLiteral("Delete Record"));
    // The shortcut belongs to the action, which is later added to the window as well, so the key
    // works without the menu being opened.
    delete_action_->setShortcut(QKeySequence::Delete);
    connect(delete_action_, &QAction::triggered, this, &QuenmiraApp::delete_selected_record);
    connect(file_menu_->addAction(QStringLiteral("Replace PDF")), &QAction::triggered, this,
            &QuenmiraApp::replace_pdf_for_selected_record);
    // "Add Custom Link" belongs here, before "Settings".
    settings_action_ = file_menu_->addAction(QStringLiteral("Settings"));
    connect(settings_action_, &QAction::triggered, this, &QuenmiraApp::open_settings_dialog);
    close_action_ = file_menu_->addAction(QStringLiteral("Close"));
    connect(close_action_, &QAction::triggered, this, &QWidget::close);

    // Made before "Review Article", because that entry is inserted in front of this menu's action.
    // The bar then reads File, Review Article, Reading List.
    reading_list_menu_ = bar->addMenu(QStringLiteral("Reading List"));
    // "Notes Manager" stands between "Review Article" and "Reading List".
    review_action = _add_top_level_action(QStringLiteral("Review Article"), reading_list_menu_->menuAction());
    connect(review_action, &QAction::triggered, this, &QuenmiraApp::upload_new_pdf_with_ai);
    // Checkable, so that the flagged-only view has a way back to all articles.
    view_flagged_action_ = reading_list_menu_->addAction(QStringLiteral("View Flagged"));
    view_flagged_action_->setCheckable(true);
    // Listens to triggered and not to toggled, so that _sync_view_flagged_action can set the check
    // mark without filtering again.
    connect(view_flagged_action_, &QAction::triggered, this, [this](bool checked) {
        if (checked)
            show_flagged_articles();
        else
            show_all_articles();
    });
    connect(reading_list_menu_->addAction(QStringLiteral("Remove Selected Flag")), &QAction::triggered, this,
            &QuenmiraApp::remove_selected_flag);
    connect(reading_list_menu_->addAction(QStringLiteral("Clear All Flags")), &QAction::triggered, this,
            &QuenmiraApp::unflag_all_articles);

    // "My Searches", "Recommend Citation(s)", "Synthesis Matrix", "Paraphrase" and "Resources"
    // stand here, before Tools.
    tools_menu_ = bar->addMenu(QStringLiteral("Tools"));
    // Qt shows no tooltips in menus unless asked to; without this the explanation on the disabled
    // EndNote entry would stay hidden.
    tools_menu_->setToolTipsVisible(true);
    // "Synthesis Matrix…" opens this menu, above the links.
    for (const main_window::Link& link : main_window::_tools_links()) {
        // Copied into the lambda by value, so each menu entry keeps its own address after the loop
        // has moved on.
        const QUrl url = link.url;
        connect(tools_menu_->addAction(link.text), &QAction::triggered, this, [this, url]() { user_notices::open_url(this, url); });
    }
    QAction* endnote = tools_menu_->addAction(QStringLiteral("Export for EndNote (Coming soon)"));
    // Only announces the feature: the entry is disabled and has no handler connected.
    endnote->setEnabled(false);
    endnote->setToolTip(QStringLiteral("This feature will be available in a future update."));
    // "Artificial Intelligence Declaration…" closes this menu.

    help_menu_ = help_menu::create_help_menu(bar, this);

    // Shortcuts that work while no menu is open.
    addAction(delete_action_);
    copy_action_ = new QAction(QStringLiteral("Copy"), this);
    copy_action_->setShortcut(QKeySequence::Copy);
    connect(copy_action_, &QAction::triggered, this, &QuenmiraApp::copy_selected_text);
    // Copy stands in no menu here, so adding it to the window is what makes its shortcut work.
    addAction(copy_action_);
}

void QuenmiraApp::_build_toolbar()
{
    filter_toolbar_ = new QToolBar(QStringLiteral("Filter Toolbar"), this);
    filter_toolbar_->setObjectName(QStringLiteral("filterToolbar"));
    filter_toolbar_->setMovable(false);
    addToolBar(Qt::TopToolBarArea, filter_toolbar_);

    auto* label = new QLabel(QStringLiteral("Filter: "), filter_toolbar_);
    filter_toolbar_->addWidget(label);

    filter_lineedit = new QLineEdit(filter_toolbar_);
    filter_lineedit->setPlaceholderText(QStringLiteral("Type to filter..."));
    filter_toolbar_->addWidget(filter_lineedit);
    // textChanged also fires when code sets the text. Methods that change the field and then fill
    // the table themselves block its signals first.
    connect(filter_lineedit, &QLineEdit::textChanged, this, &QuenmiraApp::_filter_typed);

    clear_filter_button_ = new QPushButton(QStringLiteral("Clear Filter"), filter_toolbar_);
    clear_filter_button_->setToolTip(QStringLiteral("Click to clear the current filter"));
    filter_toolbar_->addWidget(clear_filter_button_);
    // Goes through the field's textChanged signal, so clearing takes the same path as typing and
    // needs no refill of its own.
    connect(clear_filter_button_, &QPushButton::clicked, this, [this]() { filter_lineedit->setText(QStringLiteral("")); });
    // "Save Filter" follows the clear button.
}

void QuenmiraApp::_build_table()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    table = new QTableView(central);
    // The model keeps a pointer to lists_ and copies no records. Changes to the lists show only
    // after a refill or one of the model's change calls.
    model_ = new LibraryTableModel(&lists_, this);
    table->setModel(model_);
    // Also handed over as a pointer, so later changes to the counts need only a notice to the
    // model, as in _on_evidence_checked.
    model_->set_check_counts(&check_counts_);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time is selected, which lets the record actions work from the current index
    // alone.
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSortingEnabled(false);  // the window sorts its own lists
    table->setAlternatingRowColors(true);
    QPalette palette = table->palette();
    palette.setColor(QPalette::Base, QColor(QStringLiteral("#FFFFFF")));
    palette.setColor(QPalette::AlternateBase, QColor(QStringLiteral("#F0F0F0")));
    table->setPalette(palette);
    table->setStyleSheet(TABLE_STYLE);

    // The view does not take ownership of delegates, so the table is made their parent and they go
    // when it goes.
    auto* text_cells = new main_window::TextCellDelegate(table);
    for (const int column :
         {LibraryTableModel::Title, LibraryTableModel::Authors, LibraryTableModel::Year, LibraryTableModel::Journal})
        table->setItemDelegateForColumn(column, text_cells);
    auto* icons = new main_window::CenterIconDelegate(table);
    table->setItemDelegateForColumn(LibraryTableModel::Flag, icons);
    table->setItemDelegateForColumn(LibraryTableModel::Pdf, icons);

    QHeaderView* header = table->horizontalHeader();
    // Sorting is done by handle_header_click on the window's own list, so Qt's arrow stays off.
    header->setSortIndicatorShown(false);
    // Columns that fit their contents measure the rows in view and 100 around them, not 1,000:
    // a refill must stay within a frame.
    header->setResizeContentsPrecision(100);
    // Stretched columns share the width that the columns fitted to their contents leave over.
    header->setSectionResizeMode(LibraryTableModel::Title, QHeaderView::Stretch);
    header->setSectionResizeMode(LibraryTableModel::Authors, QHeaderView::Stretch);
    header->setSectionResizeMode(LibraryTableModel::Year, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(LibraryTableModel::Journal, QHeaderView::Stretch);
    header->setSectionResizeMode(LibraryTableModel::Flag, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(LibraryTableModel::Pdf, QHeaderView::ResizeToContents);

    // A single click arrives for each cell; handle_table_click acts on the flag and PDF columns
    // and ignores the rest.
    connect(table, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { handle_table_click(index.row(), index.column()); });
    connect(table, &QAbstractItemView::doubleClicked, this, &QuenmiraApp::on_db_item_double_clicked);
    // The section number is the model column, and is used unchanged to choose the sort keys.
    connect(header, &QHeaderView::sectionClicked, this, &QuenmiraApp::handle_header_click);

    status_label = new QLabel(QStringLiteral("Status: Ready"), central);
    status_label->setTextFormat(Qt::PlainText);  // statuses quote record titles
    // The service stays named at the line's right end while the statuses come and go.
    service_label_ = new QLabel(central);
    service_label_->setObjectName(QStringLiteral("serviceLabel"));
    service_label_->setTextFormat(Qt::PlainText);
    service_label_->setStyleSheet(QStringLiteral("color: #6b7280;"));
    service_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Needs service_label_ and settings_, so it can run only from this point on.
    _show_service();

    auto* status_row = new QHBoxLayout;
    status_row->setContentsMargins(0, 0, 0, 0);
    // The stretch factor gives the status the spare width and pushes the service name to the right
    // edge.
    status_row->addWidget(status_label, 1);
    status_row->addWidget(service_label_);

    layout->addWidget(table);
    layout->addLayout(status_row);
    setCentralWidget(central);
}

// ---- settings, overlay, key check ---------------------------------------------------------

QString QuenmiraApp::_get_overlay_mode() const
{
    // Read from the settings at each call, so a changed mode applies to the next dialog that
    // opens.
    return config::read_setting(*settings_, config::SETTINGS_KEY_OVERLAY_MODE);
}

// Reads the chosen service from the settings again, so it has to be called after a change to them.
// The problem text becomes the tooltip, and an empty one leaves the label without a tooltip.
void QuenmiraApp::_show_service()
{
    const ai_service::Service service = ai_service::chosen(*settings_);
    service_label_->setText(ai_service::status_text(service));
    service_label_->setToolTip(service.problem);
}

void QuenmiraApp::_apply_settings_model(const QString& model)
{
    // Trimmed first, so the value in memory and the stored one are the same text, without
    // surrounding spaces.
    current_gpt_model_ = model.trimmed();
    settings_->setValue(config::SETTINGS_KEY_GPT_MODEL, current_gpt_model_);
    settings_->sync();
    _show_service();
    // The GPT model is kept for when OpenAI is chosen again; the notice names what is used now.
    const ai_service::Service service = ai_service::chosen(*settings_);
    // For a chat server the notice reads as the server's model followed by the service's display
    // name in brackets. Otherwise it gives the GPT model that was just stored.
    const QString used = service.is_chat_server()
                             ? QStringLiteral("%1 (%2)").arg(service.model, ai_service::display_name(service))
                             : current_gpt_model_;
    dialogs::information(this, QStringLiteral("Settings Updated"), QStringLiteral("Model set to: ") + used);
}

void QuenmiraApp::open_settings_dialog()
{
    // Nothing here may stop the dialog from showing: it is where the user mends a key problem,
    // so a failing keychain or any other error while it is made is logged and it opens anyway.
    SettingsDialog* dialog = nullptr;
    // Only the construction is guarded. A std::exception from it is logged and reported in a plain
    // warning box, and the method returns with no dialog to show.
    try {
        dialog = new SettingsDialog(this, *settings_, current_gpt_model_);
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("The settings dialog could not be prepared"), e);
        dialogs::warning(this, QStringLiteral("Settings"),
                         QStringLiteral("The settings could not be opened:\n") + QString::fromUtf8(e.what()));
        return;
    }
    overlay_helper::DialogOptions options;
    options.overlay_mode = _get_overlay_mode();
    // Runs when the dialog is accepted and gets it back as a plain QDialog. The static cast holds
    // because the same options are used for this SettingsDialog only.
    options.on_accepted = [this](QDialog* shown) {
        _apply_settings_model(static_cast<SettingsDialog*>(shown)->get_selected_model());
    };
    overlay_helper::show_dialog(this, dialog, options);
}

void QuenmiraApp::show_disclaimer()
{
    DisclaimerDialog dialog(this);
    dialog.exec();
}

// Returns true when the user chose to open the settings. That says nothing about whether a key or
// an address was changed there, so a caller has to check again before it relies on the service.
bool QuenmiraApp::_show_api_key_invalid_dialog()
{
    // With the chat server the OpenAI text would send the user after a key that is not used:
    // the box says what the server's last request ran into.
    QString title = QStringLiteral("OpenAI API key required");
    QString text = ai_handler::OPENAI_AUTH_ERROR_MESSAGE;
    const ai_service::Service service = ai_service::chosen(*settings_);
    if (service.is_chat_server()) {
        title = QStringLiteral("Chat server not available");
        // The text is chosen from the most specific to the most general: the last request's
        // problem, then the problem noted for the service, then a sentence that names the server's
        // address.
        text = ai_handler::last_chat_server_problem();
        if (text.isEmpty())
            text = service.problem.isEmpty()
                       ? QStringLiteral("The chat server at %1 could not be used.\nPlease open Settings and check "
                                        "its address, model name and key before analysing articles.")
                             .arg(service.base_url)
                       : service.problem;
    }
    // The result is compared with the button positions in the list: 0 is "Open Settings". Any
    // other result counts as declined.
    const int chosen = dialogs::message(
        this, QMessageBox::Warning, title, text,
        {{QStringLiteral("Open Settings"), QMessageBox::AcceptRole}, {QStringLiteral("Cancel"), QMessageBox::RejectRole}});
    if (chosen != 0) return false;
    open_settings_dialog();
    return true;
}

void QuenmiraApp::_check_openai_key_after_startup()
{
    // Every source the AI service reads counts (keychain entries, the legacy service, the
    // environment and its .env files): a key that analysis would find needs no reminder. With
    // the other chat server chosen no OpenAI key is needed, and its own key is optional.
    // The keychain may take seconds to answer (or to time out): the window keeps painting.
    bool have_key = false;
    {
        // The inner block ends before the message box opens, so the user does not meet the
        // question with a wait cursor.
        const event_wait::WaitCursor wait;
        // The worker answers whether a key is missing, and the result is turned round here into
        // whether there is one.
        have_key = event_wait::run_on_one_worker([]() { return !ai_handler::startup_key_missing(); });
    }
    if (have_key) return;
    const int chosen = dialogs::message(this, QMessageBox::Warning, QStringLiteral("OpenAI API Key Required"),
                                        QStringLiteral("Please provide your OpenAI API key.\n\n"
                                                       "Quenmira requires a valid OpenAI API key to analyse articles.\n\n"
                                                       "If you do not have one, create an account and generate an API key."),
                                        {{QStringLiteral("Open Settings"), QMessageBox::AcceptRole},
                                         {QStringLiteral("Open OpenAI Login"), QMessageBox::ActionRole},
                                         {QStringLiteral("Close"), QMessageBox::RejectRole}});
    // Buttons are numbered as listed: 0 opens the settings, 1 the login page. Any other answer
    // leaves things as they are, and the window stays usable without a key.
    if (chosen == 0)
        open_settings_dialog();
    else if (chosen == 1)
        user_notices::open_url(this, main_window::_openai_login_url());
}

void QuenmiraApp::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A show event can come again, for instance after the window was hidden. The flag lets the
    // start-up work be scheduled once per window.
    if (key_check_scheduled_) return;
    key_check_scheduled_ = true;
    // The short delay lets the event loop show the window before a question can appear on top of
    // it.
    QTimer::singleShot(300, this, &QuenmiraApp::_after_first_show);
    // The checker is the timer's context object, so if it is deleted before the delay is over the
    // call is dropped.
    QTimer::singleShot(EVIDENCE_DELAY_MS, evidence_checker_, &evidence_background::BackgroundChecker::start);
}

// The key check waits for its own message box, so the offer to resume an import comes only after
// that question was answered.
void QuenmiraApp::_after_first_show()
{
    _check_openai_key_after_startup();
    article_import::offer_resume(_import_host());
}

void QuenmiraApp::closeEvent(QCloseEvent* event)
{
    // The library window is the program: the other windows (notes editors above all) close
    // first, each asking about its own unsaved work. One that is kept open keeps this one open
    // too; otherwise the program would go on with a window that no longer ends it.
    if (!_close_other_windows()) {
        event->ignore();
        return;
    }
    // A session state that cannot be written is logged, but does not keep the window from closing.
    try {
        // Written while the filter field still exists. _show_loaded_records reads the lines back
        // at the next start, the view first and the filter second.
        session_state::write_session_state(view_.session_lines(filter_lineedit->text()));
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Error saving session state"), e);
    }
    QMainWindow::closeEvent(event);
}

bool QuenmiraApp::_close_other_windows()
{
    // Closing one window may hand others to this one (the notes manager gives its editors to
    // it), so the search starts over after each close.
    for (;;) {
        QWidget* other = nullptr;
        // Only visible windows and dialogs count; popups, tooltips and hidden windows are passed
        // over. The list is fetched anew in each round, since a close may change it.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            const Qt::WindowType type = top->windowType();
            if (top != this && top->isVisible() && (type == Qt::Window || type == Qt::Dialog)) {
                other = top;
                break;
            }
        }
        if (!other) return true;
        // close returns false when the window refuses, which ends the search and stops the
        // program's exit. A window that did close is no longer visible, so the next round does not
        // find it again.
        if (!other->close()) return false;
    }
}

// ---- lists and table ----------------------------------------------------------------------

void QuenmiraApp::_set_status(const QString& text)
{
    status_label->setText(text);
}

// Copies the shown records in their row order, so the result reflects the present filter and
// sorting and stays valid after a reload.
QList<JournalReview> QuenmiraApp::visible_articles() const
{
    QList<JournalReview> out;
    out.reserve(lists_.visible.size());
    for (const qsizetype at : lists_.visible) out.append(lists_.all[at]);
    return out;
}

QList<JournalReview> QuenmiraApp::_get_visible_articles_for_matrix() const
{
    return visible_articles();
}

bool QuenmiraApp::_any_flagged() const
{
    return std::any_of(lists_.all.cbegin(), lists_.all.cend(), [](const JournalReview& r) { return r.flagged; });
}

// Gives the positions in lists_.all of the articles that pass both the view and the text, in the
// order of that list, which is newest first. It changes nothing itself; callers assign the result
// to lists_.visible.
QList<qsizetype> QuenmiraApp::_matching(const QString& text) const
{
    // The search works on UTF-8 bytes, so the normalised query is converted once here.
    const QByteArray query = main_window::_normalise_search_text(text).toUtf8();
    const bool flagged_only = view_.flagged_only();
    // Both views can be on together, and an article must then pass each. A flagged article with no
    // entry in check_counts_ reads as 0 and is left out while check_only_ is set.
    const auto in_base = [this, flagged_only](const JournalReview& r) {
        return (!flagged_only || r.flagged) && (!check_only_ || check_counts_.value(r.id) > 0);
    };
    QList<qsizetype> out;
    out.reserve(lists_.all.size());
    // A query that is empty after normalising lets the whole view through. apply_filter uses this
    // to count what the filter was applied to.
    if (query.isEmpty()) {
        for (qsizetype i = 0; i < lists_.all.size(); ++i)
            if (in_base(lists_.all[i])) out.append(i);
        return out;
    }
    // Prepared once for the whole pass, since the query is the same for each article.
    const text_search::TextSearch::Needle needle = search_index_.search().prepare(query);
    for (qsizetype i = 0; i < lists_.all.size(); ++i) {
        // The view test comes first because it is cheap, and spares the text search for articles
        // that would not be shown anyway.
        if (!in_base(lists_.all[i])) continue;
        if (text_search::TextSearch::contains(search_index_.text(i), needle)) out.append(i);
    }
    return out;
}

// Rebuilds the rows from lists_.visible, which must be up to date by now. Painting is held off so
// that the change appears in one step.
void QuenmiraApp::populate_table()
{
    const UpdatesSuspended suspended(table);
    model_->refill();
}

void QuenmiraApp::_fill_table_with_wait_cursor()
{
    const event_wait::WaitCursor wait;
    populate_table();
}

// Brings the menu's check mark in line with view_, which holds the real state. It has to follow
// each change of the flagged-only view.
void QuenmiraApp::_sync_view_flagged_action()
{
    view_flagged_action_->setChecked(view_.flagged_only());
}

void QuenmiraApp::load_articles_from_db()
{
    // A reload follows an import, a deletion or a new PDF: what is left waits for its evidence.
    if (isVisible()) evidence_checker_->start();
    // The new number makes a running _reload_keeping_view read outdated, and the zero below does
    // the same for a background start-up read. Neither can then replace the records read here.
    ++load_number_;
    background_load_ = 0;
    QElapsedTimer read_clock;
    read_clock.start();
    QList<JournalReview> records = db_handler::get_all_reviews();  // a store error leaves everything as it was
    logging::debug(QString::asprintf("Read %d records in %.0f ms", int(records.size()), elapsed_ms(read_clock)));
    _show_loaded_records(std::move(records));
}

void QuenmiraApp::_load_articles_in_background()
{
    // Carries either the records or an error text out of the worker, so a failed read reaches the
    // window as a value and not as an exception.
    struct Read {
        QList<JournalReview> records;
        QString error;
        double ms = 0;
    };
    const quint64 number = ++load_number_;
    background_load_ = number;
    _set_status(QStringLiteral("Loading articles…"));
    auto* watcher = new QFutureWatcher<Read>(this);
    // The watcher lives in the window's thread, so this runs there and may touch the widgets. It
    // is connected before the future is set, so even a read that ends at once is noticed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, number] {
        // Deleted later and not at once, because the watcher is still in the middle of sending
        // this signal and its result is read below.
        watcher->deleteLater();
        if (background_load_ != number) return;  // a later load has shown its records already
        background_load_ = 0;
        Read read = watcher->result();
        // After a failed read the lists and the session flag stay as they are, so a later
        // successful load still brings back the saved view and filter.
        if (!read.error.isEmpty()) {
            logging::error(QStringLiteral("Failed to load the articles: ") + read.error);
            _set_status(QStringLiteral("The articles could not be loaded: %1").arg(read.error));
            return;
        }
        logging::debug(QString::asprintf("Read %d records in %.0f ms", int(read.records.size()), read.ms));
        const UpdatesSuspended suspended(this);
        _show_loaded_records(std::move(read.records));
    });
    // The lambda captures nothing of the window, so the worker cannot touch widgets or lists.
    watcher->setFuture(QtConcurrent::run([] {
        Read read;
        QElapsedTimer clock;
        clock.start();
        try {
            read.records = db_handler::get_all_reviews();
        } catch (const std::exception& e) {
            read.error = QString::fromUtf8(e.what());
        }
        read.ms = elapsed_ms(clock);
        return read;
    }));
}

// Takes over a fresh set of records from any of the loads: sorts them, rebuilds what depends on
// their positions, settles the view and filter, and fills the table. It must run in the window's
// thread.
void QuenmiraApp::_show_loaded_records(QList<JournalReview> records)
{
    // An empty library counts as the first load too, so the saved view and filter are read only if
    // the first successful load brings records.
    const bool first_load = !session_restored_;
    session_restored_ = true;

    // The index and the sort keys are emptied with the lists, since they are addressed by the same
    // positions.
    if (records.isEmpty()) {
        lists_.all.clear();
        lists_.visible.clear();
        search_index_.clear();
        sort_keys_.clear();
        view_.set_flagged_only(false);
        _sync_view_flagged_action();
        populate_table();
        _set_status(QStringLiteral("No articles in the database."));
        return;
    }

    // Newest first. The ids are sorted and each record then moved once: sorting the records
    // themselves would move every one of their fields a dozen times over.
    {
        std::vector<std::pair<qint64, qsizetype>> order;
        order.reserve(size_t(records.size()));
        // Pairs each id with its old position. Ids 4, 9 and 7 sort to (9,1), (7,2), (4,0), so the
        // records are taken from positions 1, 2 and 0.
        for (qsizetype i = 0; i < records.size(); ++i) order.emplace_back(records[i].id, i);
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        QList<JournalReview> sorted;
        sorted.reserve(records.size());
        for (const auto& [id, at] : order) sorted.append(std::move(records[at]));
        records = std::move(sorted);
    }
    // From here on old positions are meaningless. The visible list, search index and sort keys are
    // all made again from the new list before anything uses them.
    lists_.all = std::move(records);
    // Comes before the first _matching, which looks up these counts in the to-check view.
    _read_check_counts();
    lists_.visible.resize(lists_.all.size());
    // Fills in 0, 1, 2 and so on, which shows all articles in newest-first order until a view or
    // filter narrows them.
    std::iota(lists_.visible.begin(), lists_.visible.end(), qsizetype(0));
    search_index_.rebuild(lists_.all);
    sort_keys_.rebuild(lists_.all);
    const bool was_flagged_only = view_.flagged_only();

    // At start-up the view and filter of the last close come back; a reload during the run keeps
    // the view and filter the user has now.
    QString view_state;
    QString filter;
    if (first_load) {
        // Lines missing from the saved state fall back to the view of all articles and to an empty
        // filter.
        const QStringList lines = session_state::read_session_state();
        view_state = lines.value(0, QStringLiteral("all"));
        filter = lines.value(1);
    } else {
        view_state = was_flagged_only ? QStringLiteral("flagged_only") : QStringLiteral("all");
        filter = filter_lineedit->text().trimmed();
    }
    // restore is told whether any article is flagged, and the resulting view is read back from
    // view_ for the check mark and the list. The requested view is not assumed to be the one in
    // force.
    view_.restore(view_state, _any_flagged());
    _sync_view_flagged_action();
    if (view_.flagged_only()) lists_.visible = _matching(QString());

    if (!filter.isEmpty()) {
        // Only the start-up filter has to be put into the field; on a reload it came from there.
        // Signals are blocked because apply_filter runs right below and would otherwise run twice.
        if (first_load) {
            const QSignalBlocker quiet(filter_lineedit);
            filter_lineedit->setText(filter);
        }
        apply_filter(filter);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    _fill_table_with_wait_cursor();
    const int rows = model_->rowCount();
    _set_status(QStringLiteral("Showing %1 articles.").arg(rows));
    logging::info(
        QString::asprintf("Table populated with %d rows in %.0f ms (load_articles_from_db)", rows, elapsed_ms(clock)));
}

// Shows just the given articles, in the order of lists_.all, and returns how many were found; ids
// that are not loaded are skipped. The views and the filter are reset first, and the next
// filtering replaces this selection.
qsizetype QuenmiraApp::show_only_articles(const QSet<qint64>& ids)
{
    view_.set_flagged_only(false);
    _sync_view_flagged_action();
    check_only_ = false;
    view_to_check_action_->setChecked(false);
    {
        // Without the blocker, clearing the field would start a filter run of its own and fill the
        // table with all articles first.
        const QSignalBlocker quiet(filter_lineedit);
        filter_lineedit->clear();
    }
    // Drops a filter still waiting for the search index, which would otherwise replace this
    // selection a moment later.
    filter_pending_ = false;
    lists_.visible.clear();
    for (qsizetype i = 0; i < lists_.all.size(); ++i)
        if (ids.contains(lists_.all[i].id)) lists_.visible.append(i);
    _fill_table_with_wait_cursor();
    return lists_.visible.size();
}

QString QuenmiraApp::status_text() const
{
    return status_label->text();
}

void QuenmiraApp::_filter_typed(const QString& text)
{
    // Right after a load of a large library the search texts may still be in the making:
    // typing goes on into the field, and the table follows once they are there, with the
    // field's text as it is by then.
    if (search_index_.ready()) {
        filter_pending_ = false;
        apply_filter(text);
        return;
    }
    // One waiting call is enough for any number of keystrokes, as it reads the field's text only
    // when it runs.
    if (filter_pending_) return;
    filter_pending_ = true;
    _apply_filter_when_ready();
}

// Looks every 20 ms whether the search texts are there. It stops by itself when filter_pending_
// was cleared meanwhile, because another call has then filled the table.
void QuenmiraApp::_apply_filter_when_ready()
{
    if (!filter_pending_) return;
    if (!search_index_.ready()) {
        QTimer::singleShot(20, this, &QuenmiraApp::_apply_filter_when_ready);
        return;
    }
    filter_pending_ = false;
    apply_filter(filter_lineedit->text());
}

// Applies the text on top of the current views and writes the status line. Callers that want a
// status of their own must set it after this returns.
void QuenmiraApp::apply_filter(const QString& text)
{
    filter_pending_ = false;  // whoever filters now, filters with the latest text
    QElapsedTimer clock;
    clock.start();
    lists_.visible = _matching(text);
    // The total is what the views let through, not the whole library. With 200 articles, 12 of
    // them flagged, and 3 matches in the flagged view, the status reads "Filtered 3 of 12
    // articles."
    const qsizetype total = view_.flagged_only() || check_only_ ? _matching(QString()).size() : lists_.all.size();
    _fill_table_with_wait_cursor();
    const qsizetype shown = lists_.visible.size();
    _set_status(QStringLiteral("Filtered %1 of %2 articles.").arg(shown).arg(total));
    logging::info(QString::asprintf("Filtered populate: %d/%d in %.0f ms", int(shown), int(total), elapsed_ms(clock)));
}

void QuenmiraApp::handle_header_click(int index)
{
    // view_ keeps the sort column and direction and decides here whether this column sorts at all;
    // if not, the rows stay as they are.
    if (!view_.sort_by(index)) return;
    struct Keyed {
        const QByteArray* key;
        qsizetype at;
    };
    // Holds pointers to the stored keys, so no key text is copied. They stay valid because nothing
    // rebuilds sort_keys_ before the sort is done.
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(lists_.visible.size()));
    for (const qsizetype at : lists_.visible) keyed.push_back({&sort_keys_.key(index, at), at});
    // Descending order swaps the operands and does not reverse the result, so equal keys keep
    // their present order. Keys b1, a, b2 become a, b1, b2 upwards and b1, b2, a downwards.
    if (view_.sort_order() == Qt::AscendingOrder)
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return *a.key < *b.key; });
    else
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return *b.key < *a.key; });
    for (size_t i = 0; i < keyed.size(); ++i) lists_.visible[qsizetype(i)] = keyed[i].at;
    populate_table();
}

// Called after a flag was cleared in the store and in memory. view_ is told whether any flag is
// left and answers how much of the list has to be worked out again.
void QuenmiraApp::_after_flag_removed()
{
    switch (view_.flag_removed(_any_flagged())) {
        case library_view::LibraryView::AfterUnflag::Unchanged:
            populate_table();
            break;
        case library_view::LibraryView::AfterUnflag::ShowFlagged:
            // In the flagged-only view the article no longer belongs, so the list is matched again
            // with the text in the field.
            lists_.visible = _matching(filter_lineedit->text());
            populate_table();
            break;
        case library_view::LibraryView::AfterUnflag::LastFlagRemoved:
            _sync_view_flagged_action();
            // With the last flag gone the filter is applied to what the view now shows. The
            // message is set afterwards, since apply_filter writes its own.
            apply_filter(filter_lineedit->text().trimmed());
            _set_status(QStringLiteral("No flagged articles remain."));
            break;
    }
}

void QuenmiraApp::handle_table_click(int row, int column)
{
    if (row < 0 || row >= lists_.visible.size()) return;
    // A reference into lists_.all, so the new flag lands in the record that the model reads.
    JournalReview& article = lists_.all[lists_.visible[row]];

    if (column == LibraryTableModel::Flag) {
        const bool flag = !article.flagged;
        // The store is changed first. If it refuses, the record and its icon keep the old state
        // and agree with the store.
        if (!db_handler::update_flag_status(article.id, flag)) {
            dialogs::warning(this, QStringLiteral("Update failed"), QStringLiteral("The flag status could not be updated."));
            return;
        }
        article.flagged = flag;
        // Tells the model about this one row, which is enough here as no row moves.
        model_->flag_changed(row);
        const QString title = article.title;
        _set_status(flag ? QStringLiteral("Article '%1' flagged for review.").arg(title)
                         : QStringLiteral("Review flag removed from '%1'.").arg(title));
        // The cell's icon is already in place outside the flagged-only view.
        if (!flag && view_.flagged_only()) _after_flag_removed();
        return;
    }

    if (column == LibraryTableModel::Pdf) {
        const QString title = article.title;
        if (LibraryTableModel::has_pdf(article)) {
            if (_open_pdf_from_matrix(article.id))
                _set_status(QStringLiteral("Opened PDF for '%1'.").arg(title));
            else
                _set_status(QStringLiteral("The PDF for '%1' could not be opened.").arg(title));
        } else {
            dialogs::information(this, QStringLiteral("No PDF Attached"),
                                 QStringLiteral("No PDF found for '%1'.").arg(title));
        }
    }
}

void QuenmiraApp::copy_selected_text()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    QModelIndexList cells = table->selectionModel()->selectedIndexes();
    // With nothing selected the clipboard is emptied, so an older text is not pasted by mistake
    // for the expected one.
    if (cells.isEmpty()) {
        clipboard->clear();
        return;
    }
    // Qt promises no order for selected cells, so they are sorted by row and then column. The
    // cells then come out from left to right, one per line.
    std::sort(cells.begin(), cells.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QStringList texts;
    for (const QModelIndex& cell : cells) texts << cell.data(Qt::DisplayRole).toString();
    clipboard->setText(texts.join(u'\n'));
}

// ---- record actions -----------------------------------------------------------------------

int QuenmiraApp::_current_row() const
{
    // Uses the current index, and -1 stands for none. Callers must check the row against
    // lists_.visible before using it.
    const QModelIndex current = table->selectionModel()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void QuenmiraApp::show_flagged_articles()
{
    if (!_any_flagged()) {
        dialogs::information(this, QStringLiteral("No flagged articles"),
                             QStringLiteral("There are no articles currently flagged for review."));
        // The click has already ticked the menu entry, so view and check mark are both set back
        // when there is nothing to show.
        view_.set_flagged_only(false);
        _sync_view_flagged_action();
        return;
    }
    view_.set_flagged_only(true);
    _sync_view_flagged_action();
    apply_filter(filter_lineedit->text().trimmed());
    // Set after apply_filter to replace its wording. The count is that of the rows shown, so it
    // includes the effect of the text filter.
    _set_status(QStringLiteral("Showing %1 flagged articles.").arg(model_->rowCount()));
}

void QuenmiraApp::show_all_articles()
{
    view_.set_flagged_only(false);
    _sync_view_flagged_action();
    apply_filter(filter_lineedit->text().trimmed());
    _set_status(QStringLiteral("Showing %1 articles.").arg(model_->rowCount()));
}

void QuenmiraApp::show_articles_to_check(bool on)
{
    const bool any = std::any_of(lists_.all.cbegin(), lists_.all.cend(),
                                 [this](const JournalReview& r) { return check_counts_.value(r.id) > 0; });
    // Only switching on is refused when no article has items. Switching off has to work
    // regardless, as checks may have cleared the last item meanwhile.
    if (on && !any) {
        view_to_check_action_->setChecked(false);
        dialogs::information(this, QStringLiteral("No articles to check"),
                             QStringLiteral("No article has statements or details that its PDF does not support.\n\n"
                                            "Articles are checked against their PDFs in the background; "
                                            "\u201CCheck evidence\u201D in the article details checks one at once."));
        return;
    }
    // Must be set before apply_filter, as _matching reads it. It narrows the flagged-only view
    // further and does not replace it.
    check_only_ = on;
    view_to_check_action_->setChecked(on);
    apply_filter(filter_lineedit->text().trimmed());
    _set_status(on ? QStringLiteral("Showing %1 articles with items to check.").arg(model_->rowCount())
                   : QStringLiteral("Showing %1 articles.").arg(model_->rowCount()));
}

// A failure here does not stop the load: the counts are emptied, so no article appears as one to
// check until they are read again.
void QuenmiraApp::_read_check_counts()
{
    try {
        check_counts_ = evidence_store::check_counts();
    } catch (const std::exception& e) {
        logging::error_with_trace(QStringLiteral("Could not read the articles' items to check"), e);
        check_counts_.clear();
    }
}

void QuenmiraApp::_on_evidence_checked(qint64 id, int outcome, int check_count)
{
    // The outcome arrives as a plain int and is compared with the enum's value. Anything but a
    // stored result leaves the known count as it was.
    if (outcome != int(evidence_background::Outcome::stored)) return;
    // Zero removes the entry, because a missing id reads as 0 wherever the counts are looked up.
    if (check_count > 0)
        check_counts_.insert(id, check_count);
    else
        check_counts_.remove(id);
    // Only the marks are refreshed. lists_.visible is not worked out again, so rows do not move
    // under the user when a background check ends.
    model_->checks_changed();
}

void QuenmiraApp::unflag_all_articles()
{
    if (!_any_flagged()) {
        dialogs::information(this, QStringLiteral("No flagged articles"),
                             QStringLiteral("There are no flagged articles to clear."));
        return;
    }
    if (dialogs::question(this, QStringLiteral("Clear all flags"),
                          QStringLiteral("Clear all review flags from all articles?"),
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (!db_handler::unflag_all_reviews()) {
        dialogs::warning(this, QStringLiteral("Update failed"), QStringLiteral("The review flags could not be cleared."));
        return;
    }
    // Reached only after the store cleared its flags, so the records in memory follow it in one
    // pass.
    for (JournalReview& r : lists_.all) r.flagged = false;
    view_.set_flagged_only(false);
    _sync_view_flagged_action();
    apply_filter(filter_lineedit->text().trimmed());
    _set_status(QStringLiteral("All review flags have been cleared."));
}

void QuenmiraApp::remove_selected_flag()
{
    const int row = _current_row();
    if (row < 0) {
        dialogs::information(this, QStringLiteral("No selection"), QStringLiteral("Please select an article first."));
        return;
    }
    if (row >= lists_.visible.size()) return;
    JournalReview& article = lists_.all[lists_.visible[row]];
    if (!article.flagged) {
        dialogs::information(this, QStringLiteral("Article not flagged"),
                             QStringLiteral("The selected article is not currently flagged for review."));
        return;
    }
    if (!db_handler::update_flag_status(article.id, false)) {
        dialogs::warning(this, QStringLiteral("Update failed"),
                         QStringLiteral("The selected article could not be unflagged."));
        return;
    }
    article.flagged = false;
    const QString title = article.title;
    // Remembered before _after_flag_removed, which may leave the flagged-only view. The comparison
    // below needs the state from before.
    const bool was_flagged_only = view_.flagged_only();
    _after_flag_removed();
    if (was_flagged_only && !view_.flagged_only()) return;  // "No flagged articles remain." stands
    _set_status(QStringLiteral("Review flag removed from '%1'.").arg(title));
}

void QuenmiraApp::delete_selected_record()
{
    const int row = _current_row();
    if (row < 0 || row >= lists_.visible.size()) {
        dialogs::warning(this, QStringLiteral("No Selection"), QStringLiteral("Please select a record to delete."));
        return;
    }
    // A copy and not a reference, because events still run while the question is open and a reload
    // may replace lists_.all.
    const JournalReview article = lists_.all[lists_.visible[row]];
    if (dialogs::question(this, QStringLiteral("Confirm Delete"),
                          QStringLiteral("Are you sure you want to delete the article:\n\n'%1'?").arg(article.title),
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    const bool deleted = db_handler::delete_review_by_id(article.id);
    // Reloads whether or not the deletion worked, so the table shows what the store really holds
    // when the result is reported.
    load_articles_from_db();
    if (deleted)
        dialogs::information(this, QStringLiteral("Deleted"), QStringLiteral("The article was deleted."));
    else
        dialogs::warning(this, QStringLiteral("Delete failed"), QStringLiteral("The article could not be deleted."));
}

// Opens the details dialog for one record's fields. With parent_always the window is the parent on
// macOS too; without it the dialog has no parent there. A button's callback is passed only if the
// matching feature installed a handler.
void QuenmiraApp::_show_article_details(const FieldMap& details, bool parent_always)
{
    // Print and Notes go to the handlers that the print and notes features installed.
    ArticleDetailsDialog::PrintCallback on_print;
    ArticleDetailsDialog::NotesCallback on_notes;
    // The print callback is made before the dialog exists, so it shares this holder, which is
    // filled right after construction. The QPointer inside turns null if the dialog is destroyed.
    auto self = std::make_shared<QPointer<QDialog>>();
    if (details_print_) on_print = [this, details, self]() { details_print_(details, self->data()); };
    if (details_notes_) on_notes = [this, details](QWidget* dialog_parent) { details_notes_(details, dialog_parent); };
    auto* dialog = new ArticleDetailsDialog(details, std::move(on_print), std::move(on_notes),
                                            config::IS_MAC && !parent_always ? nullptr : this);
    *self = dialog;
    overlay_helper::DialogOptions options;
    options.overlay_mode = _get_overlay_mode();
    if (config::IS_MAC) {
        // "Notes" finds its parent through the open details dialog when none is passed.
        active_details_dialog_ = dialog;
        QPointer<QDialog> shown(dialog);
        options.on_finished = [this, shown](QDialog*, int) {
            // Cleared only if it still points to this dialog. If a second one was opened
            // meanwhile, closing the first must not make the window forget the second.
            if (active_details_dialog_ == shown) active_details_dialog_ = nullptr;
        };
    }
    overlay_helper::show_dialog(this, dialog, options);
}

void QuenmiraApp::on_db_item_double_clicked(const QModelIndex& index)
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= lists_.visible.size()) return;
    // A click on the flag or PDF cell already acts by itself, so a double click there opens no
    // details.
    if (index.column() == LibraryTableModel::Flag || index.column() == LibraryTableModel::Pdf) return;
    _show_article_details(details_map(lists_.all[lists_.visible[row]]));
}

void QuenmiraApp::_open_article_details_from_matrix(qint64 id)
{
    // Searches all loaded articles by id, so the article is found even when the present filter
    // hides it.
    const auto it =
        std::find_if(lists_.all.cbegin(), lists_.all.cend(), [id](const JournalReview& r) { return r.id == id; });
    if (it == lists_.all.cend()) {
        dialogs::information(this, QStringLiteral("Article not found"),
                             QStringLiteral("The selected article is no longer available in the current library."));
        return;
    }
    _show_article_details(details_map(*it));
}

// Turns any exception into false and a log entry, so callers such as handle_table_click have to
// deal with only one kind of failure.
bool QuenmiraApp::_open_pdf_from_matrix(qint64 id)
{
    try {
        return db_handler::open_pdf_from_record(id);
    } catch (const std::exception& e) {
        logging::error_with_trace(logging::fmt("Could not open the PDF of record ID %s", id), e);
        return false;
    } catch (...) {
        logging::error_with_trace(logging::fmt("Could not open the PDF of record ID %s", id));
        return false;
    }
}

// ---- article import -------------------------------------------------------------------------

std::optional<JournalReview> QuenmiraApp::_current_article() const
{
    const int row = _current_row();
    // Covers both no current row, given as -1, and a row beyond the list. The record is returned
    // as a copy that outlives a reload.
    if (row < 0 || row >= lists_.visible.size()) return std::nullopt;
    return lists_.all[lists_.visible[row]];
}

article_import::Host QuenmiraApp::_import_host()
{
    // Gathers what the import code may do with the window. The callbacks hold a bare pointer to
    // it, so a host must not be used after the window is gone.
    article_import::Host host;
    host.context = this;
    host.show_api_key_invalid_dialog = [this]() { return _show_api_key_invalid_dialog(); };
    // After an import the dialog belongs to the window on every platform.
    host.show_article_details = [this](const FieldMap& details) { _show_article_details(details, true); };
    host.reveal_article = [this](qint64 id) { _reveal_article(id); };
    host.reload_keeping_view = [this]() { _reload_keeping_view(); };
    return host;
}

// Refreshes the table while records arrive, without losing the user's place. Calls during a
// running read are merged: three of them lead to one further read, not three.
void QuenmiraApp::_reload_keeping_view()
{
    // One read at a time; records that arrive meanwhile are read right after it.
    if (view_reload_running_) {
        view_reload_again_ = true;
        return;
    }
    view_reload_running_ = true;
    // The store is read on a worker, so the window keeps painting while records arrive; only a
    // read that no later load overtook is shown.
    const quint64 number = ++load_number_;
    using Read = std::optional<QList<JournalReview>>;
    auto* watcher = new QFutureWatcher<Read>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, number] {
        watcher->deleteLater();
        // Lowered before the repeat below, which would otherwise find a read running and only set
        // the again flag once more.
        view_reload_running_ = false;
        Read records = watcher->result();
        // A read that failed, or was overtaken by a later load, is dropped and the table stays as
        // it is.
        if (records && load_number_ == number) _show_keeping_view(std::move(*records));
        if (view_reload_again_) {
            view_reload_again_ = false;
            _reload_keeping_view();
        }
    });
    // Always the same one worker: the records of one read after another come from the same
    // heap, which a pool of many threads would multiply.
    if (!view_reload_pool_) {
        view_reload_pool_ = std::make_unique<QThreadPool>();
        view_reload_pool_->setMaxThreadCount(1);
        // A negative timeout keeps the one thread alive between reads, so that the next read finds
        // the same thread.
        view_reload_pool_->setExpiryTimeout(-1);
    }
    // An empty optional stands for a failed read, which differs from an empty list: that one would
    // empty the table.
    watcher->setFuture(QtConcurrent::run(view_reload_pool_.get(), []() -> Read {
        try {
            return db_handler::get_all_reviews();
        } catch (const std::exception& e) {
            logging::error_with_trace(QStringLiteral("Failed to load the articles"), e);
            return std::nullopt;
        }
    }));
}

void QuenmiraApp::_show_keeping_view(QList<JournalReview> records)
{
    // Everything that marks the user's place is taken down as ids before the load, since the same
    // row or position may hold another article afterwards.
    const std::optional<JournalReview> current = _current_article();
    QScrollBar* vertical = table->verticalScrollBar();
    const bool at_top = vertical->value() == vertical->minimum();
    std::optional<qint64> top_id;
    const int top_row = table->rowAt(0);
    if (top_row >= 0 && top_row < lists_.visible.size()) top_id = lists_.all[lists_.visible[top_row]].id;
    const int horizontal = table->horizontalScrollBar()->value();

    {
        const UpdatesSuspended suspended(table);
        _show_loaded_records(std::move(records));
    }

    // Finds an article's new row in the visible list, or -1 if it was deleted or is hidden by the
    // filter.
    const auto row_of = [this](qint64 id) -> int {
        for (qsizetype row = 0; row < lists_.visible.size(); ++row)
            if (lists_.all[lists_.visible[row]].id == id) return int(row);
        return -1;
    };
    // The model keeps rows by position, so the old selection now marks another article.
    QItemSelectionModel* selection = table->selectionModel();
    const int current_row = current ? row_of(current->id) : -1;
    // Puts the selection back on the same article. If that has no row any more, the selection is
    // cleared and does not slide to a neighbour.
    if (current_row >= 0)
        selection->setCurrentIndex(model_->index(current_row, LibraryTableModel::Title),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        selection->clear();
    const int top = top_id ? row_of(*top_id) : -1;
    // A table at its top stays there, so new articles, which sort first, come into view. Otherwise
    // the former top article is put back on top: if it was in row 40 and three came in above it,
    // the table scrolls to row 43.
    if (at_top || top < 0)
        vertical->setValue(vertical->minimum());
    else
        table->scrollTo(model_->index(top, LibraryTableModel::Title), QAbstractItemView::PositionAtTop);
    // Restored last, because scrollTo may also move the table sideways to show the title column.
    table->horizontalScrollBar()->setValue(horizontal);
}

void QuenmiraApp::import_folder()
{
    article_import::import_folder(_import_host());
}

void QuenmiraApp::_reveal_article(qint64 id)
{
    const auto at_of = [this](qint64 wanted) -> qsizetype {
        for (qsizetype i = 0; i < lists_.all.size(); ++i)
            if (lists_.all[i].id == wanted) return i;
        return -1;
    };
    const qsizetype at = at_of(id);
    if (at < 0) return;
    // Two numbers are in play: at is the position in lists_.all, row the one in the table.
    // Resetting the filter changes only the second, so at stays good for the second lookup.
    qsizetype row = lists_.visible.indexOf(at);
    if (row < 0) {
        // A new article the user cannot see reads as a failed import: show everything again.
        view_.set_flagged_only(false);
        _sync_view_flagged_action();
        check_only_ = false;
        view_to_check_action_->setChecked(false);
        {
            const QSignalBlocker quiet(filter_lineedit);
            filter_lineedit->clear();
        }
        // Called directly because the field's signals were blocked. It fills the list with all
        // articles again.
        apply_filter(QString());
        row = lists_.visible.indexOf(at);
    }
    if (row < 0) return;
    const QModelIndex index = model_->index(int(row), LibraryTableModel::Title);
    // Sets the current index and selects the whole row together, so the record actions work on the
    // revealed article right away.
    table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->scrollTo(index);
}

// The unnamed bool is the checked state that triggered sends; it has no meaning for this action.
void QuenmiraApp::upload_new_pdf_with_ai(bool)
{
    article_import::upload_new_pdf_with_ai(_import_host());
}

void QuenmiraApp::replace_pdf_for_selected_record()
{
    article_import::replace_pdf_for_selected_record(_import_host());
}

void QuenmiraApp::upload_pdf()
{
    article_import::upload_pdf(_import_host());
}
