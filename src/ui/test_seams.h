#pragma once
// Hooks through which tests and benches watch or speed up what the windows do. Only the file
// that owns a hook and the tests include this header; no product header does, so no feature
// can come to depend on a hook.
#include "modules/theme_matrix_service.h"

#include <QtCore/QModelIndex>

#include <functional>

class QProgressDialog;

namespace test_seams {

// The fixed pause after each progress stage of the import; tests that are not about the pauses
// shorten it.
inline int import_stage_pause_ms = 600;
// Called after every step of the import's progress dialog (each stage and the final
// "Process complete!").
inline std::function<void(const QProgressDialog&)> import_stage_observer;

// Called on the reading thread before a long note is parsed; a test makes the reading fail by
// throwing from it.
inline std::function<void()> notes_background_load_fault;

// Called on every paint of a theme table cell with text, with the spans the painter was given.
inline std::function<void(const QModelIndex&, const theme_matrix_service::SpanList&)> theme_paint_probe;

}  // namespace test_seams
