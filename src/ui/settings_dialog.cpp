#include "ui/settings_dialog.h"

#include "config.h"
#include "modules/ai_handler.h"
#include "modules/credential_store.h"
#include "ui/dialogs.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QSettings>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {

const QString OPENAI_DASHBOARD_URL = QStringLiteral("https://platform.openai.com/account/api-keys");

QLabel* section_label(const QString& text)
{
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600; color: #111827;"));
    return l;
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent, const QString& current_model) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);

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
    model_box_->setCurrentText(SUPPORTED_MODELS.contains(current_model) ? current_model : SUPPORTED_MODELS.first());
    layout->addWidget(model_box_);

    auto* key_label = new QLabel(QStringLiteral("API Key (stored securely on this device):"));
    key_label->setStyleSheet(QStringLiteral("font-size: 13px; color: #374151;"));
    layout->addWidget(key_label);
    key_field_ = new QLineEdit;
    key_field_->setEchoMode(QLineEdit::Password);
    key_field_->setPlaceholderText(QStringLiteral("sk-… or sk-proj-…"));
    layout->addWidget(key_field_);

    auto* key_row = new QHBoxLayout;
    auto* save_key = new QPushButton(QStringLiteral("Save API Key"));
    auto* test = new QPushButton(QStringLiteral("Test Format"));
    show_button_ = new QPushButton(QStringLiteral("Show"));
    auto* dashboard = new QPushButton(QStringLiteral("Open OpenAI Dashboard"));
    for (QPushButton* b : {save_key, test, show_button_, dashboard}) {
        b->setAutoDefault(false);
        key_row->addWidget(b);
    }
    connect(save_key, &QPushButton::clicked, this, &SettingsDialog::_save_api_key);
    connect(test, &QPushButton::clicked, this, &SettingsDialog::_test_format);
    connect(show_button_, &QPushButton::clicked, this, &SettingsDialog::_toggle_show);
    connect(dashboard, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(OPENAI_DASHBOARD_URL)); });
    layout->addLayout(key_row);

    layout->addWidget(section_label(QStringLiteral("UI / Appearance:")));
    blur_box_ = new QCheckBox(QStringLiteral("Blur background under modal dialogs (beta)"));
    blur_box_->setToolTip(QStringLiteral(
        "When enabled, dialogs will blur the window behind them.\nDefault is dim. Blur falls back automatically if unsupported."));
    QSettings settings(config::SETTINGS_ORG, config::SETTINGS_APP);
    blur_box_->setChecked(settings.value(QStringLiteral("overlay_mode"), QStringLiteral("dim")).toString().toLower() ==
                          u"blur");
    layout->addWidget(blur_box_);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setAutoDefault(false);
    auto* save = new QPushButton(QStringLiteral("Save"));
    save->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &SettingsDialog::accept);
    bottom->addWidget(close);
    bottom->addWidget(save);
    layout->addLayout(bottom);

    _fill_from_store();
}

QString SettingsDialog::get_selected_model() const
{
    return model_box_->currentText();
}

void SettingsDialog::accept()
{
    QSettings settings(config::SETTINGS_ORG, config::SETTINGS_APP);
    settings.setValue(QStringLiteral("overlay_mode"), blur_box_->isChecked() ? QStringLiteral("blur") : QStringLiteral("dim"));
    QDialog::accept();
}

bool SettingsDialog::_key_format_ok(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[a-z]{2}-[A-Za-z0-9_-]{20,}$"));
    return form.match(text.trimmed()).hasMatch();
}

QString SettingsDialog::_stored_key()
{
    for (const QString& account : ai_handler::KEYRING_ACCOUNTS) {
        const auto value = credential_store::read(ai_handler::KEYRING_SERVICE, account);
        if (value && !value->isEmpty()) return *value;
    }
    return {};
}

void SettingsDialog::_fill_from_store()
{
    key_field_->setText(_stored_key());
    key_field_->setEchoMode(QLineEdit::Password);
    show_button_->setText(QStringLiteral("Show"));
}

void SettingsDialog::_save_api_key()
{
    const QString key = key_field_->text().trimmed();
    if (key.isEmpty()) {
        dialogs::warning(this, QStringLiteral("API Key"), QStringLiteral("Please enter your OpenAI API key (sk-…)."));
        return;
    }
    for (const QString& account : ai_handler::KEYRING_ACCOUNTS)
        credential_store::write(ai_handler::KEYRING_SERVICE, account, key);
    dialogs::information(this, QStringLiteral("API Key"), QStringLiteral("Saved securely on this device."));
    _fill_from_store();
}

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

void SettingsDialog::_toggle_show()
{
    if (key_field_->echoMode() == QLineEdit::Normal) {
        key_field_->setEchoMode(QLineEdit::Password);
        show_button_->setText(QStringLiteral("Show"));
        return;
    }
    const QString stored = _stored_key();
    if (!stored.isEmpty()) key_field_->setText(stored);
    key_field_->setEchoMode(QLineEdit::Normal);
    show_button_->setText(QStringLiteral("Hide"));
}

void SettingsDialog::_show_model_info()
{
    const QString html = QStringLiteral(
        "<table style='border-collapse:collapse;' cellpadding='6' border='1' bordercolor='#ccc' width='100%'>"
        "<tr style='background:#f5f5f5;'><th width='22%'>Model</th><th width='30%'>Strengths</th>"
        "<th width='48%'>Best for</th></tr>"
        "<tr><td><b>gpt-5.1-chat-latest</b><br><span style='color:#6b7280;'>(Standard)</span></td>"
        "<td>Strong academic outputs with disciplined structure and reliable extraction.</td>"
        "<td>Most journal article reviews, screening for relevance, and consistent structured summaries.<br>"
        "<i>Recommended default for Quenmira.</i></td></tr>"
        "<tr><td><b>gpt-5.2-chat-latest</b><br><span style='color:#6b7280;'>(Advanced)</span></td>"
        "<td>Deeper synthesis and stronger integration across theory, constructs, methods, and findings.</td>"
        "<td>Theory-heavy papers, doctoral-level work, complex multi-construct studies, and richer conceptual "
        "framing.</td></tr></table>"
        "<p style='color:#6c757d;'><small><i>Quenmira only supports GPT-5 models. Choose Advanced when you want "
        "deeper academic synthesis.</i></small></p>");
    dialogs::information(this, QStringLiteral("GPT Model Comparison"), html, QMessageBox::Ok, QMessageBox::NoButton,
                         Qt::RichText);
}
