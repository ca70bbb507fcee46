#pragma once
// Reader of KEY=VALUE environment files, following the usual dotenv conventions:
// blank lines and "#" comments, an optional "export " prefix, single-quoted values taken
// literally, double-quoted values with backslash escapes (and line breaks inside the quotes),
// and inline comments after unquoted values (a "#" preceded by white space).
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>

namespace dotenv {

using Entries = QList<QPair<QString, QString>>;

// Parses the text of an environment file; later duplicates win when applied in order.
Entries parse(const QString& text);

// Reads the file at `path` and sets its variables in the process environment. With
// `override_existing` false, variables that are already set keep their value.
// Returns false when the file does not exist or cannot be read.
bool load(const QString& path, bool override_existing);

// The ".env" in `start_dir` or in its nearest ancestor that has one; empty when none.
QString find_upwards(const QString& start_dir);

// Whether a found environment file may be loaded: a regular file (links resolved) owned by the
// current user and writable by nobody else. On Windows, where ownership reads differently,
// every file passes. `why` names the reason for a refusal.
bool is_trusted(const QString& path, QString* why = nullptr);

}  // namespace dotenv
