/*
 * Builds the settings window and moves its values between the widgets, the QSettings store and the
 * system keychain. The constructor fills the widgets from both stores, and accept() checks the
 * input, writes the keys to the keychain first and the settings last, so a refused or failed key
 * leaves the dialog open with its settings unwritten. A keychain exception caught in any method
 * goes to _key_store_failed, which clears store_available_ and disables the key widgets; the
 * methods test that flag before they touch the keychain again. The two loaded_server_ members
 * record which server's key the field was filled with, so that a change of address can bring in
 * another key without overwriting a typed one.
 */
#include "ui/settings_dialog.h"

#include "config.h"
#include "modules/ai_handler.h"
#include "modules/ai_service.h"
#include "modules/credential_store.h"
#include "modules/logging.h"
#include "widgets/dialogs.h"
#include "widgets/user_notices.h"

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QUrl>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {

const QString OPENAI_DASHBOARD_URL = QStringLiteral("https://platform.openai.com/account/api-keys");

// The label has no parent until a layout takes it over, so the caller must add it to one. Plain
// text format keeps Qt from reading characters such as < as markup.
QLabel* field_label(const QString& text)
{
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("font-size: 13px; color: #374151;"));
    return l;
}

QLabel* section_label(const QString& text)
{
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600; color: #111827;"));
    return l;
}

// Room around the text, so no label touches the edge of its button.
void give_room(QPushButton* button)
{
    // Measures the text and font the button has at the time of the call, so the text must be set
    // first. A later, longer text is not allowed for.
    const QFontMetrics metrics(button->font());
    // With a text 80 pixels wide and an average character of 7, the minimum width is 80 + 14 + 12
    // = 106.
    button->setMinimumWidth(metrics.horizontalAdvance(button->text()) + 2 * metrics.averageCharWidth() + 12);
    // The style's own height wins where it is larger: with a font height of 16 the floor is 30, so
    // a size hint of 34 stays 34.
    button->setMinimumHeight(qMax(button->sizeHint().height(), metrics.height() + 14));
}

}  // namespace

// Creates all widgets before the keychain is read, because a failed read goes to
// _key_store_failed, which uses the key fields, the three key buttons and the problem label.
// Widgets made without a parent get one when their layout is attached to this dialog. The settings
// reference is kept, so the QSettings object must outlive the dialog.
SettingsDialog::SettingsDialog(QWidget* parent, QSettings& settings, const QString& current_model)
    : QDialog(parent), settings_(settings)
{
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumWidth(420);
    auto* outer = new QVBoxLayout(this);

    outer->addWidget(section_label(QStringLiteral("AI service:")));
    service_box_ = new QComboBox;
    // The order matters: index 0 is OpenAI and index 1 the chat server, and _chat_server_chosen
    // relies on it.
    service_box_->addItems({ai_service::OPENAI_NAME, ai_service::CHAT_SERVER_NAME});
    // Any stored value other than the chat server's, including a missing one, selects OpenAI.
    service_box_->setCurrentIndex(
        config::read_setting(settings_, config::SETTINGS_KEY_AI_SERVICE) == config::AI_SERVICE_CHAT_SERVER ? 1 : 0);
    outer->addWidget(service_box_);
    outer->addSpacing(6);

    // The fields of each service, only the chosen one's shown.
    openai_fields_ = new QWidget;
    openai_fields_->setObjectName(QStringLiteral("openaiFields"));
    auto* layout = new QVBoxLayout(openai_fields_);
    layout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(openai_fields_);

    auto* model_row = new QHBoxLayout;
    model_row->addWidget(section_label(QStringLiteral("Choose GPT model:")));
    model_row->addStretch();
    auto* info = new QPushButton(QStringLiteral("ℹ️"));
    info->setFixedSize(24, 24);
    info->setToolTip(QStringLiteral("Click to compare GPT models"));
    connect(info, &QPushButton::clicked, this, &SettingsDialog::_show_model_info);
    model_row->addWidget(info);
    layout->addLayout(model_row);

    model_box_ = new QComboBox;
    model_box_->addItems(SUPPORTED_MODELS);
    // A model that is no longer in the list falls back to the first entry, so the list must not be
    // empty.
    model_box_->setCurrentText(SUPPORTED_MODELS.contains(current_model) ? current_model : SUPPORTED_MODELS.first());
    layout->addWidget(model_box_);

    layout->addWidget(field_label(QStringLiteral("API Key (stored securely on this device):")));
    key_field_ = new QLineEdit;
    key_field_->setEchoMode(QLineEdit::Password);
    key_field_->setPlaceholderText(QStringLiteral("sk-… or sk-proj-…"));
    layout->addWidget(key_field_);

    auto* key_row = new QHBoxLayout;
    key_row->setSpacing(8);
    save_key_button_ = new QPushButton(QStringLiteral("Save API Key"));
    test_button_ = new QPushButton(QStringLiteral("Test Format"));
    show_button_ = new QPushButton(QStringLiteral("Show"));
    auto* dashboard = new QPushButton(QStringLiteral("Open OpenAI Dashboard"));
    for (QPushButton* b : {save_key_button_, test_button_, show_button_, dashboard}) {
        // A focused button with autoDefault would take the Enter key for itself. With it off,
        // Enter goes on to the dialog's default button, Save.
        b->setAutoDefault(false);
        give_room(b);
        key_row->addWidget(b);
    }
    // The result is dropped here because the dialog stays open either way; accept() is the caller
    // that needs it.
    connect(save_key_button_, &QPushButton::clicked, this, [this] { _save_api_key(); });
    connect(test_button_, &QPushButton::clicked, this, &SettingsDialog::_test_format);
    connect(show_button_, &QPushButton::clicked, this, &SettingsDialog::_toggle_show);
    connect(dashboard, &QPushButton::clicked, this, [this] { user_notices::open_url(this, QUrl(OPENAI_DASHBOARD_URL)); });
    layout->addLayout(key_row);

    // Shown only when the keychain fails: why the key cannot be kept here, and the other ways.
    store_problem_ = new QLabel;
    store_problem_->setObjectName(QStringLiteral("keyStoreProblem"));
    // The text contains the keychain's own error message, so it must not be read as markup.
    store_problem_->setTextFormat(Qt::PlainText);
    store_problem_->setWordWrap(true);
    // Lets the user copy the variable name and the file path out of the message.
    store_problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    store_problem_->setStyleSheet(
        QStringLiteral("color: #7c2d12; background: #fff7ed; border: 1px solid #fdba74; border-radius: 4px; padding: 6px;"));
    store_problem_->hide();
    layout->addWidget(store_problem_);

    server_fields_ = new QWidget;
    server_fields_->setObjectName(QStringLiteral("serverFields"));
    auto* server = new QVBoxLayout(server_fields_);
    server->setContentsMargins(0, 0, 0, 0);
    server->addWidget(field_label(QStringLiteral("Server address:")));
    address_field_ = new QLineEdit;
    address_field_->setPlaceholderText(ai_service::EXAMPLE_ADDRESS);
    address_field_->setText(config::read_setting(settings_, config::SETTINGS_KEY_CHAT_SERVER_URL));
    server->addWidget(address_field_);
    server->addWidget(field_label(QStringLiteral("Model name:")));
    server_model_field_ = new QLineEdit;
    server_model_field_->setPlaceholderText(QStringLiteral("the model's name on that server"));
    server_model_field_->setText(config::read_setting(settings_, config::SETTINGS_KEY_CHAT_SERVER_MODEL));
    server->addWidget(server_model_field_);
    server->addWidget(field_label(QStringLiteral("Key (optional, stored securely on this device):")));
    server_key_field_ = new QLineEdit;
    server_key_field_->setEchoMode(QLineEdit::Password);
    server->addWidget(server_key_field_);
    auto* server_note = new QLabel(QStringLiteral(
        "For a server you run on your own machine or network. Article texts and passages go to this server, not "
        "to OpenAI, and the OpenAI key is never sent to it. A key is sent only over https or to a server on this "
        "computer."));
    server_note->setTextFormat(Qt::PlainText);
    server_note->setWordWrap(true);
    server_note->setStyleSheet(QStringLiteral("font-size: 12px; color: #6b7280;"));
    server->addWidget(server_note);
    outer->addWidget(server_fields_);
    // editingFinished comes on Enter or when the field loses focus, so the keychain is not read at
    // each keystroke.
    connect(address_field_, &QLineEdit::editingFinished, this, &SettingsDialog::_address_edited);
    // Connected after the index was set above, so that first choice sends no signal to this slot;
    // the direct call that follows hides the fields of the other service.
    connect(service_box_, &QComboBox::currentIndexChanged, this, &SettingsDialog::_show_service_fields);
    _show_service_fields();

    outer->addSpacing(6);

    outer->addWidget(section_label(QStringLiteral("UI / Appearance:")));
    blur_box_ = new QCheckBox(QStringLiteral("Blur background under modal dialogs (beta)"));
    blur_box_->setToolTip(QStringLiteral(
        "When enabled, dialogs will blur the window behind them.\nDefault is dim. Blur falls back automatically if unsupported."));
    // Any stored value but "blur" leaves the box clear, and accept() then writes "dim".
    blur_box_->setChecked(config::read_setting(settings_, config::SETTINGS_KEY_OVERLAY_MODE) == u"blur");
    outer->addWidget(blur_box_);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setAutoDefault(false);
    auto* save = new QPushButton(QStringLiteral("Save"));
    // Makes Enter in a text field save and close the dialog.
    save->setDefault(true);
    give_room(close);
    give_room(save);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &SettingsDialog::accept);
    bottom->addWidget(close);
    bottom->addWidget(save);
    outer->addLayout(bottom);

    // Both keys are read under one try: if the OpenAI key cannot be read, the server key is not
    // asked for, and the key widgets are disabled once for both.
    try {
        _fill_from_store();
        // Remembers the account and key as loaded. _address_edited compares against them to tell a
        // filled-in key from a typed one.
        loaded_server_account_ = ai_service::key_account(address_field_->text());
        loaded_server_key_ = ai_service::read_server_key(address_field_->text()).value_or(QString());
        server_key_field_->setText(loaded_server_key_);
    } catch (const credential_store::StoreError& e) {
        _key_store_failed(e);
    }
}

bool SettingsDialog::_chat_server_chosen() const
{
    return service_box_->currentIndex() == 1;
}

// Runs once from the constructor and then at each change of service. The hidden service's fields
// keep their text, so switching back and forth loses nothing.
void SettingsDialog::_show_service_fields()
{
    const bool server = _chat_server_chosen();
    openai_fields_->setVisible(!server);
    server_fields_->setVisible(server);
    // Before the first show there is no size to correct; afterwards the window must follow the
    // differing heights of the two groups.
    if (isVisible()) adjustSize();
}

// Swaps in the key stored for the new address, but only while the key field still holds what was
// loaded. If server A's key "k1" was loaded and the address changes to B, the field gets B's key
// or becomes empty; if the user had already typed "k2", it stays and is saved under B.
void SettingsDialog::_address_edited()
{
    if (!store_available_) return;
    const QString account = ai_service::key_account(address_field_->text());
    // Addresses that map to the same account share one key, so a mere change of spelling there
    // needs no reload.
    if (account == loaded_server_account_ || server_key_field_->text() != loaded_server_key_) return;
    try {
        loaded_server_key_ = ai_service::read_server_key(address_field_->text()).value_or(QString());
    } catch (const credential_store::StoreError& e) {
        _key_store_failed(e);
        return;
    }
    // Set only after the read succeeded, so the account and the key always describe the same
    // entry.
    loaded_server_account_ = account;
    server_key_field_->setText(loaded_server_key_);
}

// Stops at the first problem, shows it, puts the focus on the field to correct and returns false.
// The address is checked first because the key check further down builds a URL from it.
bool SettingsDialog::_server_fields_ok()
{
    const QString address = address_field_->text().trimmed();
    // Returns false so that each check can report and leave in one statement.
    const auto refuse = [this](QLineEdit* field, const QString& text) {
        dialogs::warning(this, QStringLiteral("Chat Server"), text);
        field->setFocus();
        return false;
    };
    // The call returns the reason when there is a problem and nothing when the address is usable.
    // The two-argument arg() fills both places in one pass, so a "%2" inside the reason would not
    // be replaced.
    if (const auto why = ai_service::address_problem(address))
        return refuse(address_field_, QStringLiteral("The server address cannot be used: %1.\n"
                                                     "Enter it as, for example, %2")
                                          .arg(*why, ai_service::EXAMPLE_ADDRESS));
    if (server_model_field_->text().trimmed().isEmpty())
        return refuse(server_model_field_, QStringLiteral("Please enter the name of the model the server should use."));
    // Tests the normalised address because that is the form accept() stores. An empty key skips
    // this check, so a server without a key may use any address that passed the first one.
    if (!server_key_field_->text().trimmed().isEmpty() &&
        !ai_service::may_send_key_to(QUrl(ai_service::normalised_address(address))))
        return refuse(address_field_,
                      QStringLiteral("A key is sent only over https or to a server on this computer, never over plain "
                                     "http to another machine.\nUse an https:// address, or leave the key empty."));
    return true;
}

// Returns false only when a typed key could not be stored, which makes accept() keep the dialog
// open. An unchanged key is not written again; a field emptied over a stored key does go on to
// save_server_key, with an empty string.
bool SettingsDialog::_save_server_key()
{
    if (!store_available_) return true;  // the key field is disabled: nothing was typed
    const QString address = address_field_->text();
    const QString key = server_key_field_->text().trimmed();
    try {
        // Nothing typed and nothing stored: the store is not asked to write an empty entry.
        if (key == ai_service::read_server_key(address).value_or(QString())) return true;
        ai_service::save_server_key(address, key);
    } catch (const credential_store::StoreError& e) {
        logging::error_with_trace(QStringLiteral("Saving the chat server key in the system keychain failed."), e);
        _key_store_failed(e);
        // With no key typed there is nothing to lose, so the failure does not hold up the other
        // settings.
        if (key.isEmpty()) return true;
        dialogs::warning(this, QStringLiteral("Chat Server"),
                         QStringLiteral("The key was not saved: the system keychain is not available.\n") +
                             QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

// accept() does not write the GPT model to the settings; the caller fetches the choice from here.
QString SettingsDialog::get_selected_model() const
{
    return model_box_->currentText();
}

// Every early return comes before the first setValue, so a stopped save changes no setting, though
// a key may already be in the keychain by then. The OpenAI key is saved even when the chat server
// is chosen, since its hidden field keeps its text.
void SettingsDialog::accept()
{
    const bool server = _chat_server_chosen();
    if (server && !_server_fields_ok()) return;
    if (store_available_) {
        const QString typed = key_field_->text().trimmed();
        QString stored;
        try {
            // Reads the keychain afresh, because the key may have been saved with the button since
            // the dialog opened.
            stored = _stored_key();
        } catch (const credential_store::StoreError& e) {
            _key_store_failed(e);
            if (!typed.isEmpty()) {
                // Closing now would drop the typed key without a word.
                dialogs::warning(this, QStringLiteral("API Key"),
                                 QStringLiteral("The key was not saved: the system keychain is not available.\n") +
                                     QString::fromUtf8(e.what()));
                return;
            }
        }
        // The flag is tested again because the catch above may just have cleared it. An unchanged
        // key is skipped, which also spares the user the "Saved" message, and an emptied field
        // leaves the stored key as it is.
        if (store_available_ && !typed.isEmpty() && typed != stored && !_save_api_key()) return;
    }
    if (server && !_save_server_key()) return;
    settings_.setValue(config::SETTINGS_KEY_AI_SERVICE, server ? config::AI_SERVICE_CHAT_SERVER : config::AI_SERVICE_OPENAI);
    // With OpenAI chosen, the server's address and model are not written, so the earlier ones
    // remain for a later switch.
    if (server) {
        settings_.setValue(config::SETTINGS_KEY_CHAT_SERVER_URL, ai_service::normalised_address(address_field_->text()));
        settings_.setValue(config::SETTINGS_KEY_CHAT_SERVER_MODEL, server_model_field_->text().trimmed());
    }
    settings_.setValue(config::SETTINGS_KEY_OVERLAY_MODE,
                      blur_box_->isChecked() ? QStringLiteral("blur") : QStringLiteral("dim"));
    QDialog::accept();
}

// A blank reason becomes "no reason given", so the brackets in the message are never empty. Both
// values go in through one arg() call, so percent signs in the reason or the path are left alone.
QString SettingsDialog::_store_problem_text(const QString& reason)
{
    return QStringLiteral(
               "The system keychain is not available (%1), so the API key cannot be saved or shown here.\n"
               "Quenmira also reads the key from the environment variable OPENAI_API_KEY, or from a line "
               "OPENAI_API_KEY=sk-… in the file %2.")
        .arg(reason.trimmed().isEmpty() ? QStringLiteral("no reason given") : reason.trimmed(),
             QDir::toNativeSeparators(config::user_env_file()));
}

// Turns the dialog to working without a keychain. It may be called repeatedly: the widgets end up
// in the same state and the message shows the latest reason. Nothing here sets store_available_
// back to true, so the key widgets stay disabled for the life of the dialog.
void SettingsDialog::_key_store_failed(const std::exception& error)
{
    const QString reason = QString::fromUtf8(error.what());
    // Must run before the flag is cleared: the old value limits the warning to the first failure.
    if (store_available_) logging::warning(logging::fmt("Settings: the system keychain is not available: %s", reason));
    store_available_ = false;
    key_field_->setEnabled(false);
    key_field_->setPlaceholderText(QString());
    for (QPushButton* b : {save_key_button_, test_button_, show_button_}) b->setEnabled(false);
    server_key_field_->setEnabled(false);
    server_key_field_->setPlaceholderText(QStringLiteral("The system keychain is not available"));
    server_key_field_->setToolTip(reason);
    store_problem_->setText(_store_problem_text(reason));
    store_problem_->show();
}

// Accepts "sk-" followed by at least 20 letters, digits, underscores or hyphens, after trimming.
// The shortest match has 23 characters, and in "sk-proj-…" the "proj-" counts as 5 of the 20. This
// looks at the form alone and does not ask the service whether the key works.
bool SettingsDialog::_key_format_ok(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^sk-[A-Za-z0-9_-]{20,}$"));
    return form.match(text.trimmed()).hasMatch();
}

// A missing key and an empty one both come back as an empty string. A StoreError passes through,
// so each caller needs its own catch.
QString SettingsDialog::_stored_key()
{
    return ai_handler::read_saved_key().value_or(QString());
}

// The key is read before the field is touched, so a StoreError leaves the text as it was. On
// success the field is masked again and the button is reset to match, even if the key was being
// shown.
void SettingsDialog::_fill_from_store()
{
    key_field_->setText(_stored_key());
    key_field_->setEchoMode(QLineEdit::Password);
    show_button_->setText(QStringLiteral("Show"));
}

// Returns false only when the keychain refused the key. An empty field gets a warning but returns
// true; accept() never calls it with one. The form of the key is not checked here, so an unusual
// key can still be saved.
bool SettingsDialog::_save_api_key()
{
    const QString key = key_field_->text().trimmed();
    if (key.isEmpty()) {
        dialogs::warning(this, QStringLiteral("API Key"), QStringLiteral("Please enter your OpenAI API key (sk-…)."));
        return true;
    }
    try {
        ai_handler::save_key(key);
    } catch (const credential_store::StoreError& e) {
        logging::error_with_trace(QStringLiteral("Saving the API key in the system keychain failed."), e);
        _key_store_failed(e);
        dialogs::warning(
            this, QStringLiteral("API Key"),
            QStringLiteral("The key was not saved: the system keychain is not available.\n") + QString::fromUtf8(e.what()));
        return false;
    }
    dialogs::information(this, QStringLiteral("API Key"), QStringLiteral("Saved securely on this device."));
    // The key is already stored at this point, so a failure to read it back disables the key
    // widgets but does not change the result.
    try {
        _fill_from_store();
    } catch (const credential_store::StoreError& e) {
        _key_store_failed(e);
    }
    return true;
}

// Checks the text in the field, saved or not, and stores nothing.
void SettingsDialog::_test_format()
{
    if (_key_format_ok(key_field_->text())) {
        dialogs::information(this, QStringLiteral("API Key"),
                             QStringLiteral("Format looks OK.\nRemember to click 'Save API Key'."));
        return;
    }
    dialogs::warning(this, QStringLiteral("API Key"),
                     QStringLiteral("That doesn't look like a valid OpenAI key format.\nTips:\n"
                                    " • Keys start with \"sk-\" (for example sk-… or sk-proj-…).\n"
                                    " • Make sure you pasted the full key and there are no spaces."));
}

// The field's echo mode is the only record of whether the key is shown, and the button's text must
// change with it. Hiding needs no keychain; showing reads it first, so a failed read leaves the
// field masked.
void SettingsDialog::_toggle_show()
{
    if (key_field_->echoMode() == QLineEdit::Normal) {
        key_field_->setEchoMode(QLineEdit::Password);
        show_button_->setText(QStringLiteral("Show"));
        return;
    }
    QString stored;
    try {
        stored = _stored_key();
    } catch (const credential_store::StoreError& e) {
        _key_store_failed(e);
        return;
    }
    // With no stored key, the field keeps its text, so a key can be looked over before it is first
    // saved.
    if (!stored.isEmpty()) key_field_->setText(stored);
    key_field_->setEchoMode(QLineEdit::Normal);
    show_button_->setText(QStringLiteral("Hide"));
}

// The two model names replace %1 and %2. The percent signs in the widths are left alone because no
// digit follows them; a new one directly before a digit would be taken as a place to fill.
QString SettingsDialog::_model_comparison_html()
{
    // Model identifiers are kept whole: the text layout would otherwise break them at a hyphen.
    return QStringLiteral(
        "<table width='100%' cellspacing='0' cellpadding='6' style='border-collapse:collapse; border:1px solid #ccc;'>"
        "<tr style='background-color:#f5f5f5;'>"
        "<th width='22%' align='left' style='border:1px solid #ccc; background-color:#f5f5f5;'>Model</th>"
        "<th width='30%' align='left' style='border:1px solid #ccc; background-color:#f5f5f5;'>Strengths</th>"
        "<th width='48%' align='left' style='border:1px solid #ccc; background-color:#f5f5f5;'>Best for</th></tr>"
        "<tr><td style='border:1px solid #ccc; white-space:nowrap;'><b>%1</b><br>"
        "<span style='color:#6b7280;'>(Standard)</span></td>"
        "<td style='border:1px solid #ccc;'>Strong academic outputs with disciplined structure and reliable "
        "extraction.</td>"
        "<td style='border:1px solid #ccc;'>Most journal article reviews, screening for relevance, and consistent "
        "structured summaries.<br><i>Recommended default for Quenmira.</i></td></tr>"
        "<tr><td style='border:1px solid #ccc; white-space:nowrap;'><b>%2</b><br>"
        "<span style='color:#6b7280;'>(Advanced)</span></td>"
        "<td style='border:1px solid #ccc;'>Deeper synthesis and stronger integration across theory, constructs, "
        "methods, and findings.</td>"
        "<td style='border:1px solid #ccc;'>Theory-heavy papers, doctoral-level work, complex multi-construct "
        "studies, and richer conceptual framing.</td></tr></table>"
        "<p style='color:#6c757d;'><small><i>Quenmira only supports GPT-5 models. Choose Advanced when you want "
        "deeper academic synthesis.</i></small></p>")
        .arg(ai_handler::DEFAULT_MODEL, ai_handler::ADVANCED_MODEL);
}

void SettingsDialog::_show_model_info()
{
    // The text is HTML, so the rich text format is passed explicitly; as plain text the table
    // would appear as tags.
    dialogs::information(this, QStringLiteral("GPT Model Comparison"), _model_comparison_html(), QMessageBox::Ok,
                         QMessageBox::NoButton, Qt::RichText);
}
