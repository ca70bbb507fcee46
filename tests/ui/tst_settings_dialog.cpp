#include "config.h"
#include "modules/credential_store.h"
#include "ui/dialogs.h"
#include "ui/settings_dialog.h"

#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace {

std::optional<QString> stored(const QString& account)
{
    return credential_store::read(QStringLiteral("Quenmira_OpenAI"), account);
}

}  // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        credential_store::set_backend(std::make_unique<credential_store::MemoryBackend>());
        QSettings(config::SETTINGS_ORG, config::SETTINGS_APP).clear();
        dialogs::reset();
        dialogs::set_show_unanswered(false);
    }
    void unsupported_model_shows_default();
    void save_key_trims_and_writes_both_accounts();
    void blank_key_is_refused();
    void key_format_data();
    void key_format();
    void show_reveals_stored_key_not_typed_text();
    void save_and_close_overlay_mode();
    void store_failure_escapes();
};

void TestSettingsDialog::unsupported_model_shows_default()
{
    SettingsDialog d(nullptr, "gpt-4");
    QCOMPARE(d.get_selected_model(), QStringLiteral("gpt-5.1-chat-latest"));
    SettingsDialog advanced(nullptr, "gpt-5.2-chat-latest");
    QCOMPARE(advanced.get_selected_model(), QStringLiteral("gpt-5.2-chat-latest"));
    QCOMPARE(d.windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(d._key_field()->echoMode(), QLineEdit::Password);
}

void TestSettingsDialog::save_key_trims_and_writes_both_accounts()
{
    SettingsDialog d;
    d._key_field()->setText("  sk-abcdefghijklmnopqrstuvwx  ");
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    d._save_api_key();
    QCOMPARE(stored("openai_api_key"), std::optional<QString>("sk-abcdefghijklmnopqrstuvwx"));
    QCOMPARE(stored("api_key"), std::optional<QString>("sk-abcdefghijklmnopqrstuvwx"));
    QCOMPARE(dialogs::history().last().text, QStringLiteral("Saved securely on this device."));
    QCOMPARE(d._key_field()->text(), QStringLiteral("sk-abcdefghijklmnopqrstuvwx"));
    QCOMPARE(d._key_field()->echoMode(), QLineEdit::Password);
    // A new dialog starts with the stored key, masked.
    SettingsDialog again;
    QCOMPARE(again._key_field()->text(), QStringLiteral("sk-abcdefghijklmnopqrstuvwx"));
}

void TestSettingsDialog::blank_key_is_refused()
{
    SettingsDialog d;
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
    QTest::newRow("secret key, 20 chars") << "sk-" + QString(20, 'a') << true;
    QTest::newRow("project key") << "sk-proj-Abc_def-123456789012345" << true;
    QTest::newRow("19 chars") << "sk-" + QString(19, 'a') << false;
    QTest::newRow("inner space") << "sk-abcdefghij klmnopqrstu" << false;
    QTest::newRow("other prefix") << "pk_abcdefghijklmnopqrstuvwx" << false;
    QTest::newRow("surrounding spaces ok") << "  sk-" + QString(24, 'Z') + "  " << true;
}

void TestSettingsDialog::key_format()
{
    QFETCH(QString, key);
    QFETCH(bool, ok);
    QCOMPARE(SettingsDialog::_key_format_ok(key), ok);
    SettingsDialog d;
    d._key_field()->setText(key);
    dialogs::set_next_answer(dialogs::Answer::button(QMessageBox::Ok));
    d._test_format();
    QCOMPARE(dialogs::history().last().icon, ok ? QMessageBox::Information : QMessageBox::Warning);
    QCOMPARE(dialogs::history().last().text.section('\n', 0, 0),
             ok ? QStringLiteral("Format looks OK.") : QStringLiteral("That doesn't look like a valid OpenAI key format."));
}

void TestSettingsDialog::show_reveals_stored_key_not_typed_text()
{
    credential_store::write("Quenmira_OpenAI", "api_key", "sk-older-key-000000000000000");
    SettingsDialog d;
    d._key_field()->setText("sk-typed-but-not-saved-0000000");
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
    QSettings s(config::SETTINGS_ORG, config::SETTINGS_APP);
    {
        SettingsDialog d;
        QVERIFY(!d._blur_box()->isChecked());
        d._blur_box()->setChecked(true);
        d.reject();
        s.sync();
        QVERIFY(!s.contains("overlay_mode"));
    }
    {
        SettingsDialog d;
        d._blur_box()->setChecked(true);
        d.accept();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        s.sync();
        QCOMPARE(s.value("overlay_mode").toString(), QStringLiteral("blur"));
    }
    SettingsDialog reopened;
    QVERIFY(reopened._blur_box()->isChecked());
}

void TestSettingsDialog::store_failure_escapes()
{
    auto failing = std::make_unique<credential_store::MemoryBackend>();
    failing->fail_with = QStringLiteral("The keyring is locked");
    credential_store::set_backend(std::move(failing));
    QVERIFY_THROWS_EXCEPTION(credential_store::StoreError, SettingsDialog());
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
