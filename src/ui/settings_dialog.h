#pragma once
// Settings: the OpenAI API key (straight into the system keychain), the model, and whether
// dialogs blur or dim the screen behind them.
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

inline const QStringList SUPPORTED_MODELS = {QStringLiteral("gpt-5.1-chat-latest"),
                                             QStringLiteral("gpt-5.2-chat-latest")};

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget* parent = nullptr, const QString& current_model = SUPPORTED_MODELS.first());

    QString get_selected_model() const;
    void accept() override;

    // internal
    // True when `text` (trimmed) has the form of an OpenAI secret key.
    static bool _key_format_ok(const QString& text);
    QComboBox* _model_box() const { return model_box_; }
    QLineEdit* _key_field() const { return key_field_; }
    QPushButton* _show_button() const { return show_button_; }
    QCheckBox* _blur_box() const { return blur_box_; }
    void _save_api_key();
    void _test_format();
    void _toggle_show();
    void _show_model_info();

private:
    // The stored key: account "openai_api_key", else "api_key"; empty when neither is stored.
    static QString _stored_key();
    void _fill_from_store();

    QComboBox* model_box_ = nullptr;
    QLineEdit* key_field_ = nullptr;
    QPushButton* show_button_ = nullptr;
    QCheckBox* blur_box_ = nullptr;
};
