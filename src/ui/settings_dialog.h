#pragma once
// Settings: the AI service (OpenAI, or another server that speaks the chat-completions
// protocol: its address, model name and optional key), the OpenAI API key (straight into the
// system keychain), the model, and whether dialogs blur or dim the screen behind them.
#include "modules/ai_handler.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

#include <exception>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;

// The models the dialog offers, in this order: the ones the AI service allows.
inline const QStringList& SUPPORTED_MODELS = ai_handler::ALLOWED_MODELS;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `settings` is the window's settings store: the overlay mode and the service are read from
    // it when the dialog opens and written to it on Save. It must outlive the dialog.
    SettingsDialog(QWidget* parent, QSettings& settings, const QString& current_model = ai_handler::DEFAULT_MODEL);

    QString get_selected_model() const;
    // With the other server chosen, checks its fields first: an address that is not an http://
    // or https:// URL with a host, a missing model name, or a key that would go over plain http
    // to another machine is refused with a warning, and the dialog stays open. Then stores a
    // newly typed key as "Save API Key" does (a key that is not saved would be lost when the
    // dialog closes), the server's key in its own entry, the service, the overlay mode, and
    // closes the dialog accepted. When a key cannot be stored the dialog stays open with the
    // key in its field.
    void accept() override;

    // internal
    // True when `text` (trimmed) has the form of an OpenAI secret key.
    static bool _key_format_ok(const QString& text);
    QComboBox* _model_box() const { return model_box_; }
    QLineEdit* _key_field() const { return key_field_; }
    QPushButton* _show_button() const { return show_button_; }
    QCheckBox* _blur_box() const { return blur_box_; }
    QPushButton* _save_key_button() const { return save_key_button_; }
    QPushButton* _test_button() const { return test_button_; }
    QComboBox* _service_box() const { return service_box_; }
    QWidget* _openai_fields() const { return openai_fields_; }
    QWidget* _server_fields() const { return server_fields_; }
    QLineEdit* _address_field() const { return address_field_; }
    QLineEdit* _server_model_field() const { return server_model_field_; }
    QLineEdit* _server_key_field() const { return server_key_field_; }
    // The line that explains why the key controls are disabled; hidden while the keychain works.
    QLabel* _store_problem_label() const { return store_problem_; }
    bool _key_store_available() const { return store_available_; }
    // The text of that line for a keychain failure described by `reason`.
    static QString _store_problem_text(const QString& reason);
    // The rich text of the model comparison box.
    static QString _model_comparison_html();
    // Returns false when the keychain refused the key (the user was told).
    bool _save_api_key();
    void _test_format();
    void _toggle_show();
    void _show_model_info();

private:
    // The stored key: account "openai_api_key", else "api_key"; empty when neither is stored.
    // Throws credential_store::StoreError when the keychain fails.
    static QString _stored_key();
    void _fill_from_store();
    // Disables the key controls and shows why, with the other ways to give a key.
    void _key_store_failed(const std::exception& error);
    bool _chat_server_chosen() const;
    // Shows the fields of the chosen service only.
    void _show_service_fields();
    // The server key field holds the key saved for the server the address field names, unless
    // the user has typed one of their own: a key follows the address only by the user's hand.
    void _address_edited();
    // False (after a warning) when the server's fields cannot be saved as they are.
    bool _server_fields_ok();
    // Stores the server key field's key for the address; false (after a warning) when the
    // keychain refused it.
    bool _save_server_key();

    QComboBox* model_box_ = nullptr;
    QLineEdit* key_field_ = nullptr;
    QPushButton* show_button_ = nullptr;
    QPushButton* save_key_button_ = nullptr;
    QPushButton* test_button_ = nullptr;
    QLabel* store_problem_ = nullptr;
    QCheckBox* blur_box_ = nullptr;
    QComboBox* service_box_ = nullptr;
    QWidget* openai_fields_ = nullptr;
    QWidget* server_fields_ = nullptr;
    QLineEdit* address_field_ = nullptr;
    QLineEdit* server_model_field_ = nullptr;
    QLineEdit* server_key_field_ = nullptr;
    // The server key as read from the store, and the entry it was read from.
    QString loaded_server_key_;
    QString loaded_server_account_;
    QSettings& settings_;
    bool store_available_ = true;
};
