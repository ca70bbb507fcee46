#pragma once
// Secrets in the operating system's credential store (Secret Service / KWallet, Keychain,
// Credential Manager), by service name and account name. Calls are synchronous and bounded in
// time, so a missing or locked store never hangs the caller.
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace credential_store {

// The store itself failed (no store, locked, denied, timed out); what() carries its message.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The secret under (service, account); std::nullopt when there is no such entry.
// Throws StoreError when the store fails.
std::optional<QString> read(const QString& service, const QString& account);
// Stores the secret, replacing any earlier one. Throws StoreError when the store fails.
void write(const QString& service, const QString& account, const QString& secret);

// Where the secrets go. The default talks to the platform store; tests swap in a memory one.
class Backend {
public:
    virtual ~Backend() = default;
    virtual std::optional<QString> read(const QString& service, const QString& account) = 0;
    virtual void write(const QString& service, const QString& account, const QString& secret) = 0;
};

// Replaces the backend; nullptr restores the platform store.
void set_backend(std::unique_ptr<Backend> backend);

// A backend in memory. `fail_with` non-empty makes every call throw StoreError with that text.
class MemoryBackend : public Backend {
public:
    MemoryBackend();
    std::optional<QString> read(const QString& service, const QString& account) override;
    void write(const QString& service, const QString& account, const QString& secret) override;
    QString fail_with;

private:
    struct Impl;
    std::shared_ptr<Impl> d_;
};

// Time allowed for one call against the platform store.
inline constexpr int TIMEOUT_MS = 5000;

}  // namespace credential_store
