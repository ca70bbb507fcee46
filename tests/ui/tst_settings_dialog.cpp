/*
 * Drives SettingsDialog through its fields, buttons and accept() or reject(), then checks what
 * reached the keychain behind credential_store, the QSettings store handed to the dialog, and the
 * history of message boxes kept by dialogs. init() puts fresh versions of these in place before
 * each test function and each data row, so no test sees another's keys, settings or boxes. The
 * dialog reads keychain and settings while it is being built, so a test that needs stored values
 * or a failing keychain prepares them first. A test that checks persistence builds a second dialog
 * on the same store and compares what it shows.
 */
#include "config.h"
#include "modules/credential_store.h"
#include "modules/system_open.h"
#include "ui/settings_dialog.h"
#include "widgets/dialogs.h"

#include <QtCore/QDir>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFontMetrics>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyle>

#include <memory>

namespace {

// The keychain entry of one OpenAI account, or nullopt when there is none. The tests use two
// accounts under this service, "openai_api_key" and "api_key", and expect a save to fill both.
std::optional<QString> stored(const QString& account)
{
    return credential_store::read(QStringLiteral("Quenmira_OpenAI"), account);
}

// The chat server's key entry for an origin ("http://127.0.0.1:8080").
std::optional<QString> stored_server_key(const QString& origin)
{
    return credential_store::read(QStringLiteral("Quenmira_ChatServer"), origin);
}

// Put under both OpenAI accounts before a server is saved, so that a save which overwrote or
// removed the OpenAI key would show up in the comparison afterwards.
const QString OPENAI_KEY = QStringLiteral("sk-openai-key-000000000000000000");

// The dialog with the other server chosen and its fields filled in.
void fill_server(SettingsDialog& d, const QString& address, const QString& model, const QString& key)
{
    // Index 1 is the other server and index 0 is OpenAI; service_fields_follow_the_choice() pins
    // that order. The choice decides which group of fields accept() checks and stores.
    d._service_box()->setCurrentIndex(1);
    d._address_field()->setText(address);
    d._server_model_field()->setText(model);
    d._server_key_field()->setText(key);
}

// Labels, buttons and check boxes in the order the dialog's layouts hold them, top to bottom
// and left to right: "QLabel:Choose GPT model:", "QPushButton:Save API Key", ... A plain
// QWidget that groups fields counts as its contents.
void collect(QLayout* layout, QStringList& out)
{
    // Walks the items depth first, so the contents of a nested layout land at the place where that
    // layout sits in its parent. Visibility plays no part: fields of the service that is not
    // chosen are listed too.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QLayout* inner = item->layout()) {
            collect(inner, out);
        } else if (QWidget* w = item->widget()) {
            // Compares the exact class, because labels, buttons and fields are QWidgets too and a
            // cast would match them all. Only a bare grouping widget with a layout of its own is
            // opened up; other widgets give one entry.
            if (w->metaObject() == &QWidget::staticMetaObject && w->layout())
                collect(w->layout(), out);
            else if (auto* l = qobject_cast<QLabel*>(w))
                out << "QLabel:" + l->text();
            else if (auto* b = qobject_cast<QAbstractButton*>(w))
                out << QString(w->metaObject()->className()) + ":" + b->text();
            else
                out << w->metaObject()->className();
        } else if (item->spacerItem() && item->spacerItem()->expandingDirections()) {
            // Spacers of fixed size have no expanding direction and are left out, so plain gaps
            // can change without touching the expected list.
            out << "stretch";
        }
    }
}

// Returns the first button whose text matches exactly, or null. The match has to be exact because
// "Save" is also the start of "Save API Key". Nested and hidden children are searched as well,
// which lets a test get hold of a button in order to check that it is not visible.
QAbstractButton* button(QWidget* root, const QString& text)
{
    for (auto* b : root->findChildren<QAbstractButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The counterpart of button() for labels. A null result is a normal outcome here:
// label_texts_and_styles() takes it as the sign to look for a button with that text instead.
QLabel* label(QWidget* root, const QString& text)
{
    for (auto* l : root->findChildren<QLabel*>())
        if (l->text() == text) return l;
    return nullptr;
}

// A keychain that fails on every call, as without a Secret Service.
void use_broken_keychain(const QString& reason = QStringLiteral("The name org.freedesktop.secrets was not provided"))
{
    // The reason is set while the pointer is still held here, since set_backend() takes ownership.
    // Call this before building the dialog under test: a dialog already open has done its first
    // read on the earlier backend.
    auto failing = std::make_unique<credential_store::MemoryBackend>();
    failing->fail_with = reason;
    credential_store::set_backend(std::move(failing));
}

// A keychain that reads but refuses to write, as a locked or read-only store does.
class RefusingBackend : public credential_store::Backend {
public:
    // Reading succeeds and finds nothing, so the dialog opens with the keychain counted as
    // available. The failure then comes only at the first save, a path that use_broken_keychain()
    // cannot reach.
    std::optional<QString> read(const QString&, const QString&) override { return std::nullopt; }
    void write(const QString&, const QString&, const QString&) override
    {
        // The text has to come through to the user: save_keeps_dialog_open_when_keychain_refuses()
        // looks for "refused access" in the warning.
        throw credential_store::StoreError("The user refused access to the keyring");
    }
};

}  // namespace

// Qt Test runs the private slots as tests, in the order they are declared. A slot ending in _data
// fills the table for the slot of the same name without the ending, which then runs once for each
// row; initTestCase(), init() and cleanup() are called around the tests and are not tests
// themselves.
class TestSettingsDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once, before the first test, and makes QStandardPaths hand out test locations instead
    // of the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each test function and again before each row of a data-driven one, so a row
    // starts from an empty keychain, empty stores and an empty box history.
    void init()
    {
        credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
        // The default store outlives a test, and overlay_mode_uses_the_given_store() writes "blur"
        // into it, so it is emptied here rather than trusted to be empty.
        QSettings(config::SETTINGS_ORG, config::SETTINGS_APP).clear();
        // The window's store, as the main window hands it over: a file of its own, apart from
        // the default store, so a dialog that opened the default store would be seen.
        settings_dir_ = std::make_unique<QTemporaryDir>();
        // The directory has to exist first, since the file path is taken from it. The ini format
        // keeps the store in that one file on every platform.
        settings_ = std::make_unique<QSettings>(settings_dir_->filePath("window.ini"), QSettings::IniFormat);
        dialogs::reset();
        // Several tests bring up a box without queueing an answer and still expect to find it in
        // the history, so this must be set before a dialog is used.
        dialogs::set_show_unanswered(false);
    }
    void cleanup()
    {
        // The store goes before its directory: QSettings writes pending changes when it is
        // destroyed, and it needs the folder to be there for that.
        settings_.reset();
        settings_dir_.reset();
    }
    void unsupported_model_shows_default();
    void save_key_trims_and_writes_both_accounts();
    void blank_key_is_refused();
    void key_format_data();
    void key_format();
    void show_reveals_stored_key_not_typed_text();
    void save_and_close_overlay_mode();
    void overlay_mode_uses_the_given_store();
    void dashboard_link_opens_or_is_reported_data();
    void dashboard_link_opens_or_is_reported();

    void layout_texts_in_order();
    void label_texts_and_styles_data();
    void label_texts_and_styles();
    void selected_model_data();
    void selected_model();
    void show_reveal_rule_data();
    void show_reveal_rule();
    void save_with_typed_key_data();
    void save_with_typed_key();
    void enter_saves_typed_key();
    void save_keeps_dialog_open_when_keychain_refuses();
    void opens_without_keychain();
    void buttons_have_room_for_their_text();
    void model_comparison_box();

    void service_fields_follow_the_choice();
    void server_fields_refused_data();
    void server_fields_refused();
    void server_values_stored_data();
    void server_values_stored();
    void openai_again_keeps_the_server_values();
    void server_key_follows_the_address_only_by_hand();
    void server_without_keychain();

private:
    // Valid from init() to cleanup(). The dialogs built on this reference are locals of the tests,
    // so they are gone before cleanup() destroys the store.
    QSettings& settings() { return *settings_; }

    // Declared before settings_ so that, should the members be destroyed with the object, the
    // store still goes first and the directory last.
    std::unique_ptr<QTemporaryDir> settings_dir_;
    std::unique_ptr<QSettings> settings_;
};

void TestSettingsDialog::unsupported_model_shows_default()
{
    // "gpt-4" is not among the two models offered, so the dialog falls back to the standard one.
    // The second dialog shows that the fallback does not catch a supported model that is merely
    // not the default.
    SettingsDialog d(nullptr, settings(), "gpt-4");
    QCOMPARE(d.get_selected_model(), QStringLiteral("gpt-5.1-chat-latest"));
    SettingsDialog advanced(nullptr, settings(), "gpt-5.2-chat-latest");
    QCOMPARE(advanced.get_selected_model(), QStringLiteral("gpt-5.2-chat-latest"));
    QCOMPARE(d.windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(d._key_field()->echoMode(), QLineEdit::Password);
}

void TestSettingsDialog::save_key_trims_and_writes_both_accounts()
{
    SettingsDialog d(nullptr, settings());
    d._key_field()->setText("  sk-abcdefghijklmnopqrstuvwx  ");
    // The answer is queued before the call because the confirmation box comes up inside
    // _save_api_key(), and the test has no chance to press OK once it is running.
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    d._save_api_key();
    // The two spaces on either side are gone from both entries. The inner 27 characters are also
    // what the field shows afterwards, so field and keychain hold the same text.
    QCOMPARE(stored("openai_api_key"), std::optional<QString>("sk-abcdefghijklmnopqrstuvwx"));
    QCOMPARE(stored("api_key"), std::optional<QString>("sk-abcdefghijklmnopqrstuvwx"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Saved securely on this device."));
    QCOMPARE(d._key_field()->text(), QStringLiteral("sk-abcdefghijklmnopqrstuvwx"));
    QCOMPARE(d._key_field()->echoMode(), QLineEdit::Password);
    // A new dialog starts with the stored key, masked.
    SettingsDialog again(nullptr, settings());
    QCOMPARE(again._key_field()->text(), QStringLiteral("sk-abcdefghijklmnopqrstuvwx"));
}

void TestSettingsDialog::blank_key_is_refused()
{
    SettingsDialog d(nullptr, settings());
    // Three spaces trim to nothing, which counts as no key. The test expects a warning and, in
    // both accounts, no entry at all rather than an empty one.
    d._key_field()->setText("   ");
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    d._save_api_key();
    QCOMPARE(dialogs::history().last().title, QStringLiteral("API Key"));
    QCOMPARE(dialogs::history().last().icon, QMessageBox::Warning);
    QVERIFY(!stored("openai_api_key"));
    QVERIFY(!stored("api_key"));
}

void TestSettingsDialog::key_format_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("ok");
    // The lower limit is 20 characters after "sk-": this row has exactly 20 and passes, while the
    // row "19 chars" below is one short and fails.
    QTest::newRow("secret key, 20 chars") << "sk-" + QString(20, 'a') << true;
    // Hyphens and underscores are allowed after the prefix, which is what lets the "proj-" part of
    // a project key through.
    QTest::newRow("project key") << "sk-proj-Abc_def-123456789012345" << true;
    QTest::newRow("19 chars") << "sk-" + QString(19, 'a') << false;
    // There are 21 letters around the space, so length is not what refuses this key; the space
    // itself is.
    QTest::newRow("inner space") << "sk-abcdefghij klmnopqrstu" << false;
    QTest::newRow("publishable prefix pk-") << "pk-abcdefghijklmnopqrstuvwx" << false;
    QTest::newRow("prefix pk_") << "pk_abcdefghijklmnopqrstuvwx" << false;
    QTest::newRow("other two letters") << "ab-abcdefghijklmnopqrstuvwx" << false;
    // The prefix is matched with case and with the hyphen, so "SK-" and the "sk_" of the next row
    // fail although enough valid characters follow.
    QTest::newRow("capital SK-") << "SK-abcdefghijklmnopqrstuvwx" << false;
    QTest::newRow("sk_ underscore") << "sk_abcdefghijklmnopqrstuvwx" << false;
    QTest::newRow("sk- then 20") << "sk-abcdefghijklmnopqrst" << true;
    QTest::newRow("no prefix") << QString(30, 'a') << false;
    // Twenty valid letters come before the "!", enough on their own. The row fails only if the
    // whole text has to match, not just its start.
    QTest::newRow("other character") << "sk-abcdefghijklmnopqrst!" << false;
    // Outer spaces are trimmed before the check, in line with saving, which trims too. A key that
    // passes the test is thus not refused for spaces that saving would drop.
    QTest::newRow("surrounding spaces ok") << "  sk-" + QString(24, 'Z') + "  " << true;
}

void TestSettingsDialog::key_format()
{
    QFETCH(QString, key);
    QFETCH(bool, ok);
    // The rule is checked twice, first as a plain function and then through the dialog, so that a
    // box that disagrees with the function is noticed.
    QCOMPARE(SettingsDialog::_key_format_ok(key), ok);
    SettingsDialog d(nullptr, settings());
    d._key_field()->setText(key);
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    d._test_format();
    QCOMPARE(dialogs::history().last().icon, ok ? QMessageBox::Information : QMessageBox::Warning);
    // Only the first line of the message is compared; section() cuts at the first line break, so
    // further advice below it may change freely.
    QCOMPARE(dialogs::history().last().text.section('\n', 0, 0),
             ok ? QStringLiteral("Format looks OK.") : QStringLiteral("That doesn't look like a valid OpenAI key format."));
}

void TestSettingsDialog::show_reveals_stored_key_not_typed_text()
{
    // Only the second account is filled, so this also covers a key found under "api_key" alone.
    // The write comes before the dialog is built, as the constructor reads the keychain.
    credential_store::write("Quenmira_OpenAI", "api_key", "sk-older-key-000000000000000");
    SettingsDialog d(nullptr, settings());
    d._key_field()->setText("sk-typed-but-not-saved-0000000");
    // The first toggle reads the stored key into the field and lifts the mask; the typed text,
    // which was never saved, is lost. The second one puts the mask back.
    d._toggle_show();
    QCOMPARE(d._key_field()->text(), QStringLiteral("sk-older-key-000000000000000"));
    QCOMPARE(d._key_field()->echoMode(), QLineEdit::Normal);
    QCOMPARE(d._show_button()->text(), QStringLiteral("Hide"));
    d._toggle_show();
    QCOMPARE(d._key_field()->echoMode(), QLineEdit::Password);
    QCOMPARE(d._show_button()->text(), QStringLiteral("Show"));
}

void TestSettingsDialog::save_and_close_overlay_mode()
{
    QSettings& s = settings();
    {
        SettingsDialog d(nullptr, settings());
        QVERIFY(!d._blur_box()->isChecked());
        d._blur_box()->setChecked(true);
        // Rejecting must drop the changed check box. The key has to be missing altogether, not
        // merely "dim", since the store was empty before.
        d.reject();
        s.sync();
        QVERIFY(!s.contains("overlay_mode"));
    }
    {
        SettingsDialog d(nullptr, settings());
        d._blur_box()->setChecked(true);
        d.accept();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // Writes pending changes and takes in those made to the file by others, so the value is
        // compared after a round trip to the store.
        s.sync();
        QCOMPARE(s.value("overlay_mode").toString(), QStringLiteral("blur"));
    }
    // A third dialog on the same store shows that the saved "blur" is also read back, not just
    // written.
    SettingsDialog reopened(nullptr, settings());
    QVERIFY(reopened._blur_box()->isChecked());
}

// The dashboard button opens the key page; without a browser a warning names the link.
void TestSettingsDialog::dashboard_link_opens_or_is_reported_data()
{
    QTest::addColumn<bool>("opens");
    QTest::newRow("browser there") << true;
    QTest::newRow("no browser") << false;
}

void TestSettingsDialog::dashboard_link_opens_or_is_reported()
{
    QFETCH(bool, opens);
    QList<QUrl> asked;
    // Stands in for the desktop's browser: it records the address asked for and returns the row's
    // answer, so no browser is started. The list is captured by reference and must outlive the
    // opener.
    system_open::_set_url_opener([&asked, opens](const QUrl& url) {
        asked << url;
        return opens;
    });
    SettingsDialog d(nullptr, settings());
    QPushButton* dashboard = nullptr;
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == u"Open OpenAI Dashboard") dashboard = b;
    QVERIFY(dashboard);
    // A box appears only when opening fails, so an answer is queued only for that row. With a
    // browser the history has to stay empty.
    if (!opens) dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    dashboard->click();
    // The opener refers to a list local to this test, so it is replaced by an empty one before the
    // comparisons, which return early when they fail.
    system_open::_set_url_opener({});
    QCOMPARE(asked, QList<QUrl>{QUrl(QStringLiteral("https://platform.openai.com/account/api-keys"))});
    QCOMPARE(dialogs::history().size(), opens ? 0 : 1);
    if (!opens) QCOMPARE(dialogs::history().last().title, QStringLiteral("Link Not Opened"));
}

void TestSettingsDialog::overlay_mode_uses_the_given_store()
{
    // The default store says "blur"; the window's store, which the dialog is given, says nothing.
    QSettings default_store(config::SETTINGS_ORG, config::SETTINGS_APP);
    default_store.setValue(config::SETTINGS_KEY_OVERLAY_MODE, "blur");
    // Written out at once, so that a dialog opening the default store through another QSettings
    // object would find "blur" there and fail the next check.
    default_store.sync();
    {
        SettingsDialog d(nullptr, settings());
        QVERIFY(!d._blur_box()->isChecked());
    }
    // The stored value is compared without regard to case: "BLUR" ticks the box. Saving then
    // writes the lower-case word, here "dim" after the box is cleared.
    settings().setValue(config::SETTINGS_KEY_OVERLAY_MODE, "BLUR");
    SettingsDialog d(nullptr, settings());
    QVERIFY(d._blur_box()->isChecked());
    d._blur_box()->setChecked(false);
    d.accept();
    QCOMPARE(settings().value(config::SETTINGS_KEY_OVERLAY_MODE).toString(), QStringLiteral("dim"));
    // Reads the default store again before comparing, so a write made to it through another object
    // would be seen. It must still say "blur" although the dialog saved "dim".
    default_store.sync();
    QCOMPARE(default_store.value(config::SETTINGS_KEY_OVERLAY_MODE).toString(), QStringLiteral("blur"));
}

void TestSettingsDialog::layout_texts_in_order()
{
    SettingsDialog d(nullptr, settings());
    QStringList got;
    collect(d.layout(), got);
    // The fields of both services appear, although only one group is shown at a time, because
    // collect() reads the layouts and not what is visible. Any new, moved or reworded widget in
    // the dialog has to be entered here in its place.
    const QStringList expected = {
        "QLabel:AI service:",
        "QComboBox",
        "QLabel:Choose GPT model:",
        "stretch",
        "QPushButton:ℹ️",
        "QComboBox",
        "QLabel:API Key (stored securely on this device):",
        "QLineEdit",
        "QPushButton:Save API Key",
        "QPushButton:Test Format",
        "QPushButton:Show",
        "QPushButton:Open OpenAI Dashboard",
        "QLabel:",  // the keychain problem line, hidden while the keychain works
        "QLabel:Server address:",
        "QLineEdit",
        "QLabel:Model name:",
        "QLineEdit",
        "QLabel:Key (optional, stored securely on this device):",
        "QLineEdit",
        "QLabel:For a server you run on your own machine or network. Article texts and passages go to this server, "
        "not to OpenAI, and the OpenAI key is never sent to it. A key is sent only over https or to a server on this "
        "computer.",
        "QLabel:UI / Appearance:",
        "QCheckBox:Blur background under modal dialogs (beta)",
        "stretch",
        "QPushButton:Close",
        "QPushButton:Save",
    };
    QCOMPARE(got, expected);
    QCOMPARE(d.minimumWidth(), 420);
    QVERIFY(d._store_problem_label()->isHidden());
    auto* save = qobject_cast<QPushButton*>(button(&d, "Save"));
    QVERIFY(save && save->isDefault());
    // In a dialog, push buttons are auto-default unless told otherwise, and Enter could then press
    // one of these instead of Save. The list comparison above has already shown that these buttons
    // exist and are QPushButtons, so the cast result can be used directly.
    for (const char* other : {"Close", "Save API Key", "Test Format", "Show", "Open OpenAI Dashboard"})
        QVERIFY2(!qobject_cast<QPushButton*>(button(&d, other))->autoDefault(), other);
    QCOMPARE(d._key_field()->placeholderText(), QStringLiteral("sk-… or sk-proj-…"));
    QCOMPARE(d._model_box()->count(), 2);
    QCOMPARE(d._model_box()->itemText(0), QStringLiteral("gpt-5.1-chat-latest"));
    QCOMPARE(d._model_box()->itemText(1), QStringLiteral("gpt-5.2-chat-latest"));
}

void TestSettingsDialog::label_texts_and_styles_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QString>("style");  // the style sheet of a label; empty for buttons

    const QString section = "font-size: 14px; font-weight: 600; color: #111827;";
    QTest::newRow("model section") << "Choose GPT model:"
                                   << "" << section;
    QTest::newRow("appearance section") << "UI / Appearance:"
                                        << "" << section;
    QTest::newRow("key label") << "API Key (stored securely on this device):"
                               << ""
                               << "font-size: 13px; color: #374151;";
    QTest::newRow("info button") << "ℹ️"
                                 << "Click to compare GPT models"
                                 << "";
    QTest::newRow("blur box") << "Blur background under modal dialogs (beta)"
                              << "When enabled, dialogs will blur the window behind them.\n"
                                 "Default is dim. Blur falls back automatically if unsupported."
                              << "";
}

void TestSettingsDialog::label_texts_and_styles()
{
    QFETCH(QString, text);
    QFETCH(QString, tooltip);
    QFETCH(QString, style);
    SettingsDialog d(nullptr, settings());
    // Labels are tried first and end the test here. A row whose text belongs to a button or check
    // box falls through to the part below, where the style column is not compared.
    if (QLabel* l = label(&d, text)) {
        QCOMPARE(l->styleSheet(), style);
        QCOMPARE(l->textFormat(), Qt::PlainText);
        QCOMPARE(l->toolTip(), tooltip);
        return;
    }
    QAbstractButton* b = button(&d, text);
    // Neither a label nor a button has the text, so the row reports the wording it looked for
    // instead of running into a null pointer.
    QVERIFY2(b, qPrintable("nothing reads " + text));
    QCOMPARE(b->toolTip(), tooltip);
    if (text == "ℹ️") QCOMPARE(b->size(), QSize(24, 24));
}

void TestSettingsDialog::selected_model_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("chosen");  // index picked by the user; -1 leaves the box alone
    QTest::addColumn<QString>("selected");
    QTest::newRow("default kept") << "gpt-5.1-chat-latest" << -1 << "gpt-5.1-chat-latest";
    QTest::newRow("advanced kept") << "gpt-5.2-chat-latest" << -1 << "gpt-5.2-chat-latest";
    QTest::newRow("advanced chosen") << "gpt-5.1-chat-latest" << 1 << "gpt-5.2-chat-latest";
    QTest::newRow("default chosen") << "gpt-5.2-chat-latest" << 0 << "gpt-5.1-chat-latest";
    // Opening with "gpt-4" and saving untouched yields the standard model, so accepting the dialog
    // replaces an unsupported choice. The next row shows that a pick made by the user still wins
    // over this fallback.
    QTest::newRow("unknown shows default") << "gpt-4" << -1 << "gpt-5.1-chat-latest";
    QTest::newRow("unknown then advanced") << "gpt-4" << 1 << "gpt-5.2-chat-latest";
    QTest::newRow("blank shows default") << "" << -1 << "gpt-5.1-chat-latest";
}

void TestSettingsDialog::selected_model()
{
    QFETCH(QString, current);
    QFETCH(int, chosen);
    QFETCH(QString, selected);
    SettingsDialog d(nullptr, settings(), current);
    // Changing the index does what a user's pick would do; -1 skips it, so the row tests the model
    // the dialog chose by itself.
    if (chosen >= 0) d._model_box()->setCurrentIndex(chosen);
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(d.get_selected_model(), selected);
    // The dialog hands the model back; storing it is the main window's job.
    QVERIFY(!settings().contains(config::SETTINGS_KEY_GPT_MODEL));
}

void TestSettingsDialog::show_reveal_rule_data()
{
    QTest::addColumn<QString>("primary");  // stored under "openai_api_key"; empty: nothing
    QTest::addColumn<QString>("legacy");   // stored under "api_key"
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("revealed");

    // Four texts decide a row: what the two accounts hold, what is typed after opening, and what
    // Show must then display. With nothing stored there is nothing to replace the typed text with,
    // so it stays.
    QTest::newRow("nothing stored keeps typed text") << ""
                                                     << ""
                                                     << "sk-typed-not-saved-000000000"
                                                     << "sk-typed-not-saved-000000000";
    QTest::newRow("nothing stored, nothing typed") << ""
                                                   << ""
                                                   << ""
                                                   << "";
    QTest::newRow("stored key replaces typed text") << "sk-primary-000000000000000000"
                                                    << ""
                                                    << "sk-typed-000000000000000000"
                                                    << "sk-primary-000000000000000000";
    QTest::newRow("second account read") << ""
                                         << "sk-legacy-0000000000000000000"
                                         << "sk-typed-000000000000000000"
                                         << "sk-legacy-0000000000000000000";
    QTest::newRow("first account wins") << "sk-primary-000000000000000000"
                                        << "sk-legacy-0000000000000000000"
                                        << ""
                                        << "sk-primary-000000000000000000";
}

void TestSettingsDialog::show_reveal_rule()
{
    QFETCH(QString, primary);
    QFETCH(QString, legacy);
    QFETCH(QString, typed);
    QFETCH(QString, revealed);
    // Empty columns are skipped rather than written, because an entry holding an empty string
    // would not be the same as no entry.
    if (!primary.isEmpty()) credential_store::write("Quenmira_OpenAI", "openai_api_key", primary);
    if (!legacy.isEmpty()) credential_store::write("Quenmira_OpenAI", "api_key", legacy);
    SettingsDialog d(nullptr, settings());
    // The constructor follows the same order as Show: the first account if it has a key, otherwise
    // the second, otherwise an empty field. For "second account read" the field opens with the
    // legacy key before the typed text goes in.
    QCOMPARE(d._key_field()->text(), primary.isEmpty() ? legacy : primary);
    d._key_field()->setText(typed);
    d._toggle_show();
    QCOMPARE(d._key_field()->text(), revealed);
    QCOMPARE(d._key_field()->echoMode(), QLineEdit::Normal);
    QCOMPARE(d._show_button()->text(), QStringLiteral("Hide"));
    d._toggle_show();
    QCOMPARE(d._key_field()->text(), revealed);  // hiding changes only the mask
    QCOMPARE(d._key_field()->echoMode(), QLineEdit::Password);
    QCOMPARE(d._show_button()->text(), QStringLiteral("Show"));
}

void TestSettingsDialog::save_with_typed_key_data()
{
    QTest::addColumn<QString>("before");  // stored under both accounts before; empty: nothing
    QTest::addColumn<QString>("typed");   // the field's text when Save is pressed
    QTest::addColumn<QString>("after");   // stored under both accounts afterwards
    QTest::addColumn<bool>("confirmed");  // "Saved securely on this device." was shown

    const QString old_key = "sk-old-key-00000000000000000000";
    const QString new_key = "sk-new-key-11111111111111111111";
    // A row is confirmed exactly when the trimmed text is not empty and differs from what was
    // stored; in the other rows Save closes the dialog without a box.
    QTest::newRow("first key") << "" << new_key << new_key << true;
    QTest::newRow("replaces the stored key") << old_key << new_key << new_key << true;
    QTest::newRow("trimmed like Save API Key") << ""
                                               << "  " + new_key + "\t" << new_key << true;
    // Pressing Save with the stored key still in the field is the everyday case, for instance
    // after changing only the model, so it must not bring up a confirmation.
    QTest::newRow("unchanged stored key") << old_key << old_key << old_key << false;
    QTest::newRow("blank field stores nothing") << ""
                                                << "   "
                                                << "" << false;
    // Clearing the field does not delete the key: an empty text means nothing to save, and both
    // entries keep the old one.
    QTest::newRow("cleared field keeps stored key") << old_key << "" << old_key << false;
}

void TestSettingsDialog::save_with_typed_key()
{
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    QFETCH(bool, confirmed);
    for (const char* account : {"openai_api_key", "api_key"})
        if (!before.isEmpty()) credential_store::write("Quenmira_OpenAI", account, before);
    SettingsDialog d(nullptr, settings());
    d._key_field()->setText(typed);
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    // A missing entry is turned into an empty string so that it matches the empty "after" column
    // of the blank row.
    for (const char* account : {"openai_api_key", "api_key"}) QCOMPARE(stored(account).value_or(QString()), after);
    QStringList texts;
    // The whole history is compared, not just its last box, so an extra or repeated message fails
    // the row too.
    for (const dialogs::Shown& shown : dialogs::history()) texts << shown.title + ": " + shown.text;
    QCOMPARE(texts, confirmed ? QStringList{"API Key: Saved securely on this device."} : QStringList{});
    // The overlay mode is written on every accepted row, whether or not a key was saved; the box
    // was left clear, hence "dim".
    QCOMPARE(settings().value(config::SETTINGS_KEY_OVERLAY_MODE).toString(), QStringLiteral("dim"));
}

void TestSettingsDialog::enter_saves_typed_key()
{
    SettingsDialog d(nullptr, settings());
    d.show();
    // The key presses below go through the field's real event handling, so the window has to be on
    // screen before the field is given the focus.
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d._key_field()->setFocus();
    QTest::keyClicks(d._key_field(), "sk-typed-then-enter-0000000000");
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    // Return is not handled as text: it reaches the dialog's default button, Save, which stores
    // the typed key and closes. If another button became the default, this is where it would show.
    QTest::keyClick(d._key_field(), Qt::Key_Return);
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QVERIFY(!d.isVisible());
    QCOMPARE(stored("openai_api_key"), std::optional<QString>("sk-typed-then-enter-0000000000"));
    QCOMPARE(stored("api_key"), std::optional<QString>("sk-typed-then-enter-0000000000"));
}

void TestSettingsDialog::save_keeps_dialog_open_when_keychain_refuses()
{
    credential_store::set_backend(std::make_unique<RefusingBackend>());
    SettingsDialog d(nullptr, settings());
    d.show();
    // Still true, since the backend answers reads. The dialog learns of the trouble only when
    // accept() tries to write the key.
    QVERIFY(d._key_store_available());
    d._key_field()->setText("sk-typed-but-refused-000000000");
    d._blur_box()->setChecked(true);
    d.accept();
    QVERIFY(d.isVisible());  // not closed: the user learns the key was not kept
    // A result of 0 is also the value of Rejected, so it cannot by itself tell an open dialog from
    // a cancelled one; the visibility check before it does.
    QCOMPARE(d.result(), 0);
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history().last().icon, QMessageBox::Warning);
    QVERIFY(dialogs::history().last().text.contains("refused access"));
    QVERIFY(!d._key_store_available());
    QVERIFY(!d._store_problem_label()->isHidden());
    // The key is saved before the settings, and the failure stops accept() in between. The ticked
    // box has therefore left no trace yet; it is stored by the second Save below.
    QVERIFY(!settings().contains(config::SETTINGS_KEY_OVERLAY_MODE));
    // The second Save closes it; the keychain is no longer asked.
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(settings().value(config::SETTINGS_KEY_OVERLAY_MODE).toString(),
             QStringLiteral("blur"));
}

void TestSettingsDialog::opens_without_keychain()
{
    use_broken_keychain("The name org.freedesktop.secrets was not provided by any .service files");
    SettingsDialog d(nullptr, settings(), "gpt-5.2-chat-latest");
    QVERIFY(!d._key_store_available());
    // The casts give the list one element type, as the field and the buttons have different
    // classes. These four work on the stored key and are switched off together, while model,
    // overlay and the dashboard link do not need the keychain.
    for (QWidget* w : {static_cast<QWidget*>(d._key_field()), static_cast<QWidget*>(d._save_key_button()),
                       static_cast<QWidget*>(d._test_button()), static_cast<QWidget*>(d._show_button())})
        QVERIFY2(!w->isEnabled(), w->metaObject()->className());
    QVERIFY(d._model_box()->isEnabled());
    QVERIFY(d._blur_box()->isEnabled());
    QVERIFY(button(&d, "Open OpenAI Dashboard")->isEnabled());

    QLabel* problem = d._store_problem_label();
    QVERIFY(!problem->isHidden());
    QCOMPARE(problem->textFormat(), Qt::PlainText);
    const QString text = problem->text();
    QVERIFY2(text.contains("keychain is not available (The name org.freedesktop.secrets was not provided by any "
                           ".service files)"),
             qPrintable(text));
    // The message names the other ways to supply a key: the environment variable and the user's
    // env file, whose path is written with the platform's own separators.
    QVERIFY(text.contains("OPENAI_API_KEY"));
    QVERIFY(text.contains(QDir::toNativeSeparators(config::user_env_file())));

    // Model and overlay still work.
    d._model_box()->setCurrentIndex(0);
    d._blur_box()->setChecked(true);
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(d.get_selected_model(), QStringLiteral("gpt-5.1-chat-latest"));
    QCOMPARE(settings().value(config::SETTINGS_KEY_OVERLAY_MODE).toString(),
             QStringLiteral("blur"));
    // The lack of a keychain is told in the label alone; neither opening nor saving brings up a
    // box.
    QCOMPARE(dialogs::history().size(), 0);
}

void TestSettingsDialog::buttons_have_room_for_their_text()
{
    SettingsDialog d(nullptr, settings());
    d.show();
    // Widths and heights are final only once the layout has run for a shown window, so measuring
    // before this point would give meaningless sizes.
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    for (const char* text : {"Save API Key", "Test Format", "Show", "Open OpenAI Dashboard", "Close", "Save"}) {
        QAbstractButton* b = button(&d, text);
        const int advance = QFontMetrics(b->font()).horizontalAdvance(b->text());
        // The button must leave 20 pixels beyond its text, and 10 beyond the font's height below.
        // A text 80 pixels wide therefore needs a button of at least 100, whatever font the
        // platform uses.
        QVERIFY2(b->width() >= advance + 20,
                 qPrintable(QStringLiteral("%1: %2 px for %3 px of text").arg(text).arg(b->width()).arg(advance)));
        QVERIFY2(b->height() >= QFontMetrics(b->font()).height() + 10, text);
    }
    const QString grab_dir = qEnvironmentVariable("QUENMIRA_GRAB_DIR");
    // Pictures for looking at by eye, made only when the variable names a folder. Normal runs skip
    // this block, and nothing in it compares images.
    if (!grab_dir.isEmpty()) {
        d.grab().save(QDir(grab_dir).filePath("settings_dialog.png"));
        // Affects only dialogs built from here on; the one above has already read its key. init()
        // puts a working keychain back for the next test.
        use_broken_keychain();
        SettingsDialog broken(nullptr, settings());
        broken.show();
        QVERIFY(QTest::qWaitForWindowExposed(&broken));
        broken.grab().save(QDir(grab_dir).filePath("settings_dialog_no_keychain.png"));
        // The box has the dialog as its parent but lives on the stack. Being declared later it is
        // destroyed first and leaves the parent's child list, so the dialog does not delete it a
        // second time.
        QMessageBox box(QMessageBox::Information, "GPT Model Comparison", SettingsDialog::_model_comparison_html(),
                        QMessageBox::Ok, &d);
        box.setTextFormat(Qt::RichText);
        dialogs::_fit_rich_text(box);
        // show() returns at once, unlike exec(), which would wait for a click that never comes in
        // a test.
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        box.grab().save(QDir(grab_dir).filePath("model_comparison.png"));
    }
}

void TestSettingsDialog::model_comparison_box()
{
    SettingsDialog d(nullptr, settings());
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    d._show_model_info();
    const dialogs::Shown shown = dialogs::history().last();
    QCOMPARE(shown.title, QStringLiteral("GPT Model Comparison"));
    QCOMPARE(shown.icon, QMessageBox::Information);
    QCOMPARE(shown.format, Qt::RichText);
    // Turning the HTML into plain text drops the tags, so the sentences are compared as a reader
    // sees them, even where markup splits them. The style values are looked up in the raw HTML
    // instead, because they do not survive this step.
    QTextDocument doc;
    doc.setHtml(shown.text);
    const QString plain = doc.toPlainText();
    for (const char* part : {"Model", "Strengths", "Best for", "gpt-5.1-chat-latest", "(Standard)",
                             "Strong academic outputs with disciplined structure and reliable extraction.",
                             "Most journal article reviews, screening for relevance, and consistent structured summaries.",
                             "Recommended default for Quenmira.", "gpt-5.2-chat-latest", "(Advanced)",
                             "Deeper synthesis and stronger integration across theory, constructs, methods, and findings.",
                             "Theory-heavy papers, doctoral-level work, complex multi-construct studies, and richer "
                             "conceptual framing.",
                             "Quenmira only supports GPT-5 models. Choose Advanced when you want deeper academic "
                             "synthesis."})
        QVERIFY2(plain.contains(QString::fromUtf8(part)), part);
    for (const char* style :
         {"#f5f5f5", "#ccc", "cellpadding='6'", "width='22%'", "width='30%'", "width='48%'", "#6b7280", "#6c757d"})
        QVERIFY2(shown.text.contains(style), style);

    // Laid out at the width of a message box, no model identifier is broken across lines.
    doc.setTextWidth(420);
    QVERIFY(doc.size().height() > 0);  // lays the document out
    int found = 0;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (const char* id : {"gpt-5.1-chat-latest", "gpt-5.2-chat-latest"}) {
            if (!block.text().contains(id)) continue;
            ++found;
            bool whole = false;
            for (int i = 0; i < block.layout()->lineCount(); ++i) {
                // The line's start and length count within its block, so mid() cuts out what
                // stands on that one line. Broken after a hyphen, "gpt-5.1-chat-" and "latest"
                // would sit on two lines, neither holding the full name, and "whole" would stay
                // false.
                const QTextLine line = block.layout()->lineAt(i);
                whole = whole || block.text().mid(line.textStart(), line.textLength()).contains(id);
            }
            QVERIFY2(whole, id);
        }
    }
    // Guards the loop itself: had the names disappeared from the text, no check inside it would
    // have run. Each name is expected in one block, which makes two in total.
    QCOMPARE(found, 2);
}

void TestSettingsDialog::service_fields_follow_the_choice()
{
    SettingsDialog d(nullptr, settings());
    d.show();
    // isVisible() is false for any child of a hidden window, so the checks below mean something
    // only after the dialog is shown.
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QCOMPARE(d._service_box()->count(), 2);
    QCOMPARE(d._service_box()->itemText(0), QStringLiteral("OpenAI"));
    QCOMPARE(d._service_box()->itemText(1), QStringLiteral("Another server that speaks the chat-completions protocol"));
    QCOMPARE(d._service_box()->currentIndex(), 0);
    QVERIFY(d._model_box()->isVisible());
    QVERIFY(d._key_field()->isVisible());
    QVERIFY(!d._address_field()->isVisible());

    d._service_box()->setCurrentIndex(1);
    for (QWidget* w : {static_cast<QWidget*>(d._address_field()), static_cast<QWidget*>(d._server_model_field()),
                       static_cast<QWidget*>(d._server_key_field())})
        QVERIFY(w->isVisible());
    QVERIFY(!d._model_box()->isVisible());
    QVERIFY(!d._key_field()->isVisible());
    QVERIFY(!button(&d, "Save API Key")->isVisible());
    QCOMPARE(d._address_field()->placeholderText(), QStringLiteral("http://127.0.0.1:8080/v1"));
    QCOMPARE(d._server_key_field()->echoMode(), QLineEdit::Password);
    QVERIFY(d._blur_box()->isVisible());
    // The dialog still fits its fields.
    QVERIFY(d.height() >= d.sizeHint().height());
    const QString grab_dir = qEnvironmentVariable("QUENMIRA_GRAB_DIR");
    if (!grab_dir.isEmpty()) {
        fill_server(d, "http://127.0.0.1:11434/v1", "llama3.1:8b", "");
        d.grab().save(QDir(grab_dir).filePath("settings_dialog_chat_server.png"));
    }

    // Going back must restore the first group, which shows that the fields are hidden and not
    // removed.
    d._service_box()->setCurrentIndex(0);
    QVERIFY(d._key_field()->isVisible());
    QVERIFY(!d._address_field()->isVisible());
}

void TestSettingsDialog::server_fields_refused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("focus");  // "address" or "model"

    // Each refused address ends with this same hint after its own reason, while the missing model
    // and the key over plain http have other endings.
    const QString example = "\nEnter it as, for example, http://127.0.0.1:8080/v1";
    // An address of spaces counts as none. The rows after it fail one step later each: no scheme,
    // a scheme other than http or https, no host, then a login inside the address.
    QTest::newRow("no address") << "  " << "llama3" << ""
                                << "The server address cannot be used: no address is given." + example << "address";
    QTest::newRow("host and port only") << "127.0.0.1:11434" << "llama3" << ""
                                        << "The server address cannot be used: it does not start with http:// or "
                                           "https://."
                                               + example
                                        << "address";
    QTest::newRow("other scheme") << "ftp://127.0.0.1/v1" << "llama3" << ""
                                  << "The server address cannot be used: it does not start with http:// or https://."
                                         + example
                                  << "address";
    QTest::newRow("no host") << "http:///v1" << "llama3" << ""
                             << "The server address cannot be used: it names no host." + example << "address";
    QTest::newRow("password in the address")
        << "http://me:pw@127.0.0.1:8080/v1" << "llama3" << ""
        << "The server address cannot be used: it holds a user name or password (give a key in the key field instead)."
               + example
        << "address";
    QTest::newRow("no model") << "http://127.0.0.1:11434/v1" << "   " << ""
                              << "Please enter the name of the model the server should use." << "model";
    QTest::newRow("key over plain http to another machine")
        << "http://192.168.1.20:8080/v1" << "llama3" << "a-secret"
        << "A key is sent only over https or to a server on this computer, never over plain http to another "
           "machine.\nUse an https:// address, or leave the key empty."
        << "address";
}

void TestSettingsDialog::server_fields_refused()
{
    QFETCH(QString, address);
    QFETCH(QString, model);
    QFETCH(QString, key);
    QFETCH(QString, warning);
    QFETCH(QString, focus);
    SettingsDialog d(nullptr, settings());
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    fill_server(d, address, model, key);
    // Makes the overlay mode differ from its default, so that saving it despite the refusal would
    // be a visible change in the store.
    d._blur_box()->setChecked(true);
    d.accept();
    QVERIFY(d.isVisible());  // kept open to mend the field
    QCOMPARE(d.result(), 0);
    QCOMPARE(dialogs::history().size(), 1);
    QCOMPARE(dialogs::history().last().title, QStringLiteral("Chat Server"));
    QCOMPARE(dialogs::history().last().icon, QMessageBox::Warning);
    QCOMPARE(dialogs::history().last().text, warning);
    // Lets pending focus changes take effect before the focused widget is read. The focus belongs
    // on the field to be corrected, the address unless the row says "model".
    QApplication::processEvents();
    QCOMPARE(QApplication::focusWidget(), focus == u"model" ? d._server_model_field() : d._address_field());
    // Nothing was stored: not the service, not the overlay mode, not a key.
    settings().sync();
    QCOMPARE(settings().allKeys(), QStringList());
    // This is the origin of the one row that carries a key; for the other rows the check holds
    // because no key was typed.
    QVERIFY(!stored_server_key("http://192.168.1.20:8080"));
    QCOMPARE(d._address_field()->text(), address);  // what was typed is kept
}

void TestSettingsDialog::server_values_stored_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored_address");
    QTest::addColumn<QString>("origin");      // the key entry's account
    QTest::addColumn<QString>("stored_key");  // empty: no entry written

    QTest::newRow("loopback, no key") << "  http://127.0.0.1:11434/v1/ " << " llama3.1:8b " << ""
                                      << "http://127.0.0.1:11434/v1" << "http://127.0.0.1:11434" << "";
    // Plain http with a key is accepted here because localhost is this computer, and the key is
    // trimmed before it is stored.
    QTest::newRow("loopback with a key") << "http://localhost:8080/v1" << "qwen" << " local-secret "
                                         << "http://localhost:8080/v1" << "http://localhost:8080" << "local-secret";
    // The stored address stays as typed, without a port, while the key's account gets the default
    // ":443". Both spellings of such an address therefore lead to the same key.
    QTest::newRow("another machine over https") << "https://llm.example.org/v1" << "mistral" << "remote-secret"
                                                << "https://llm.example.org/v1" << "https://llm.example.org:443"
                                                << "remote-secret";
    QTest::newRow("another machine over http, no key") << "http://192.168.1.20:8080/v1" << "mistral" << ""
                                                       << "http://192.168.1.20:8080/v1" << "http://192.168.1.20:8080"
                                                       << "";
}

void TestSettingsDialog::server_values_stored()
{
    QFETCH(QString, address);
    QFETCH(QString, model);
    QFETCH(QString, key);
    QFETCH(QString, stored_address);
    QFETCH(QString, origin);
    QFETCH(QString, stored_key);
    // Filled for two reasons: to show that saving a server leaves these entries alone, and that
    // the hidden OpenAI field still loads its key when the dialog is opened again.
    for (const char* account : {"openai_api_key", "api_key"}) credential_store::write("Quenmira_OpenAI", account, OPENAI_KEY);
    {
        SettingsDialog d(nullptr, settings());
        fill_server(d, address, model, key);
        d.accept();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // A server key is stored without a confirmation box, unlike a new OpenAI key.
        QCOMPARE(dialogs::history().size(), 0);
    }
    QCOMPARE(settings().value(config::SETTINGS_KEY_AI_SERVICE).toString(), QStringLiteral("chat_server"));
    QCOMPARE(settings().value(config::SETTINGS_KEY_CHAT_SERVER_URL).toString(), stored_address);
    QCOMPARE(settings().value(config::SETTINGS_KEY_CHAT_SERVER_MODEL).toString(), model.trimmed());
    // For rows without a key the missing entry becomes an empty string, equal to the row's empty
    // column.
    QCOMPARE(stored_server_key(origin).value_or(QString()), stored_key);
    // The key has its own entry: the OpenAI key's are as they were.
    for (const char* account : {"openai_api_key", "api_key"}) QCOMPARE(stored(account), std::optional(OPENAI_KEY));

    // Built after the first dialog is gone, so what it shows can come only from the settings and
    // the keychain. The key is found again through the origin of the stored address.
    SettingsDialog again(nullptr, settings());
    QCOMPARE(again._service_box()->currentIndex(), 1);
    QCOMPARE(again._address_field()->text(), stored_address);
    QCOMPARE(again._server_model_field()->text(), model.trimmed());
    QCOMPARE(again._server_key_field()->text(), stored_key);
    QCOMPARE(again._key_field()->text(), OPENAI_KEY);
}

void TestSettingsDialog::openai_again_keeps_the_server_values()
{
    settings().setValue(config::SETTINGS_KEY_AI_SERVICE, "chat_server");
    settings().setValue(config::SETTINGS_KEY_CHAT_SERVER_URL, "http://127.0.0.1:11434/v1");
    settings().setValue(config::SETTINGS_KEY_CHAT_SERVER_MODEL, "llama3");
    SettingsDialog d(nullptr, settings());
    QCOMPARE(d._service_box()->currentIndex(), 1);
    d._service_box()->setCurrentIndex(0);
    // The same text would be refused if the server were still chosen. Here it is neither checked
    // nor stored, and the three values below show that only the service changes.
    d._address_field()->setText("not an address");  // hidden, and not checked for OpenAI
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(settings().value(config::SETTINGS_KEY_AI_SERVICE).toString(), QStringLiteral("openai"));
    QCOMPARE(settings().value(config::SETTINGS_KEY_CHAT_SERVER_URL).toString(), QStringLiteral("http://127.0.0.1:11434/v1"));
    QCOMPARE(settings().value(config::SETTINGS_KEY_CHAT_SERVER_MODEL).toString(), QStringLiteral("llama3"));
}

void TestSettingsDialog::server_key_follows_the_address_only_by_hand()
{
    settings().setValue(config::SETTINGS_KEY_AI_SERVICE, "chat_server");
    settings().setValue(config::SETTINGS_KEY_CHAT_SERVER_URL, "http://127.0.0.1:8080/v1");
    settings().setValue(config::SETTINGS_KEY_CHAT_SERVER_MODEL, "llama3");
    // The entry lies under the origin, while the settings hold the full address with "/v1", so the
    // dialog has to derive one from the other to find the key.
    credential_store::write("Quenmira_ChatServer", "http://127.0.0.1:8080", "key-of-8080");
    SettingsDialog d(nullptr, settings());
    QCOMPARE(d._server_key_field()->text(), QStringLiteral("key-of-8080"));

    // Another server: the key shown is that server's own (none), not the one read for 8080.
    d._address_field()->setText("https://llm.example.org/v1");
    // setText() does not emit editingFinished(), which normally comes when the user leaves the
    // field or presses Enter. The signal is sent by hand to make the dialog look up the key for
    // the new address.
    Q_EMIT d._address_field()->editingFinished();
    QCOMPARE(d._server_key_field()->text(), QString());
    d._address_field()->setText("http://127.0.0.1:8080/chat/v1");  // the same origin again
    Q_EMIT d._address_field()->editingFinished();
    QCOMPARE(d._server_key_field()->text(), QStringLiteral("key-of-8080"));

    // A key the user typed stays with what they typed.
    d._server_key_field()->setText("typed-key");
    d._address_field()->setText("https://llm.example.org/v1");
    Q_EMIT d._address_field()->editingFinished();
    QCOMPARE(d._server_key_field()->text(), QStringLiteral("typed-key"));
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    // The typed key goes to the address that stands in the field at saving time. The entry for
    // port 8080 keeps its own key although the field had shown it earlier.
    QCOMPARE(stored_server_key("https://llm.example.org:443"), std::optional<QString>("typed-key"));
    QCOMPARE(stored_server_key("http://127.0.0.1:8080"), std::optional<QString>("key-of-8080"));
}

void TestSettingsDialog::server_without_keychain()
{
    use_broken_keychain();
    SettingsDialog d(nullptr, settings());
    // Checked before the server is chosen: the field is switched off while the dialog is being
    // built, and its placeholder carries the reason.
    QVERIFY(!d._server_key_field()->isEnabled());
    QCOMPARE(d._server_key_field()->placeholderText(), QStringLiteral("The system keychain is not available"));
    // A server that needs no key is set up all the same.
    fill_server(d, "http://127.0.0.1:11434/v1", "llama3", "");
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(dialogs::history().size(), 0);
    QCOMPARE(settings().value(config::SETTINGS_KEY_AI_SERVICE).toString(), QStringLiteral("chat_server"));
}

// Supplies main(), which creates the application object the widgets need and then runs the slots
// of the class. The moc output is included after the class because it is compiled as part of this
// source and needs the full declaration.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
