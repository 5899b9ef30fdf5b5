// lorvex._extra: what the package offers beyond _lorvex, whose surface is
// fixed.
//
// declared_profiles(data, limits) -> codes
//   data: a bytes-like object; limits: a tuple of the twelve SafetyLimits
//   values in their declaration order. `codes` is a tuple of profile short
//   codes ("2b", "ua1"). A file that cannot be loaded raises _lorvex's
//   ParseError or SafetyLimitError, an invalid declaration its ProfileError,
//   with the validator's text: the same exceptions validate_pdf raises.
//
// parse_profile(name) -> code
//   A profile name as validate_pdf accepts it ("2b", "PDF/A-2b", "pdfua1")
//   as its short code; an unknown name raises ValueError. The same parser
//   validate_pdf uses.
//
// rules(profile) -> ((id, category, description), ...)
//   profile: a profile name as validate_pdf accepts it ("2b", "PDF/A-2b").
//   Each rule of the profile in table order, its identifier as the profile's
//   reports print it, its category as "conformance" or "metadata". An
//   unknown profile name raises ValueError.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/report.hpp"
#include "driver/inspection.hpp"
#include "driver/rule_registry.hpp"
#include "metadata/metadata.hpp"

namespace {

// The exceptions of _lorvex this module raises, taken from it when the
// module is executed, so both modules raise the same classes.
struct ModuleState {
  PyObject* parse_error;
  PyObject* safety_limit_error;
  PyObject* profile_error;
};

ModuleState* module_state(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

constexpr size_t kLimitCount = 12;

bool read_limits(PyObject* tuple, lorvex::SafetyLimits* limits) {
  if (!PyTuple_Check(tuple) || PyTuple_GET_SIZE(tuple) != static_cast<Py_ssize_t>(kLimitCount)) {
    PyErr_SetString(PyExc_TypeError, "limits must be a tuple of twelve integers");
    return false;
  }
  std::array<uint64_t*, kLimitCount> fields = {
      &limits->max_input_size,         &limits->max_decoded_stream_size, &limits->max_total_decoded_content_size,
      &limits->max_form_invocations,   &limits->max_object_count,        &limits->max_reference_depth,
      &limits->max_xref_revisions,     &limits->max_table_span,          &limits->max_table_grid_rows,
      &limits->max_table_grid_columns, &limits->max_table_grid_cells,    &limits->max_unicode_cmap_mappings,
  };
  for (size_t i = 0; i < kLimitCount; ++i) {
    unsigned long long value = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(tuple, static_cast<Py_ssize_t>(i)));
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    *fields[i] = value;
  }
  return true;
}

enum class ErrorKind { None, Parse, SafetyLimit, Profile };

struct Outcome {
  std::vector<lorvex::ValidationProfile> profiles;
  ErrorKind kind = ErrorKind::None;
  std::string message;
};

void find_declared(std::string_view bytes, const lorvex::SafetyLimits& limits, Outcome& outcome) {
  auto preparation = lorvex::prepare_for_validation_without_font_summary(bytes, limits);
  if (!preparation) {
    const lorvex::PdfError& error = preparation.error();
    outcome.kind = error.is_safety_limit() ? ErrorKind::SafetyLimit : ErrorKind::Parse;
    outcome.message = lorvex::ValidationError(error).message();
    return;
  }
  auto profiles = lorvex::declared_profiles(preparation->normalized);
  if (!profiles) {
    outcome.kind = ErrorKind::Profile;
    outcome.message = profiles.error().message();
    return;
  }
  outcome.profiles = std::move(*profiles);
}

PyObject* declared_profiles(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_SetString(PyExc_TypeError, "declared_profiles takes the data and the limits");
    return nullptr;
  }
  lorvex::SafetyLimits limits;
  if (!read_limits(args[1], &limits)) return nullptr;
  Py_buffer view;
  if (PyObject_GetBuffer(args[0], &view, PyBUF_SIMPLE) < 0) return nullptr;
  Outcome outcome;
  bool no_memory = false, internal = false;
  Py_BEGIN_ALLOW_THREADS
  try {
    find_declared(std::string_view(static_cast<const char*>(view.buf), static_cast<size_t>(view.len)), limits,
                  outcome);
  } catch (const std::bad_alloc&) {
    no_memory = true;
  } catch (...) {
    internal = true;
  }
  Py_END_ALLOW_THREADS
  PyBuffer_Release(&view);
  if (no_memory) return PyErr_NoMemory();
  if (internal) {
    PyErr_SetString(PyExc_RuntimeError, "internal error while reading the profile declaration");
    return nullptr;
  }

  if (outcome.kind != ErrorKind::None) {
    ModuleState* state = module_state(module);
    PyObject* type = outcome.kind == ErrorKind::Profile       ? state->profile_error
                     : outcome.kind == ErrorKind::SafetyLimit ? state->safety_limit_error
                                                              : state->parse_error;
    PyObject* message = PyUnicode_DecodeUTF8(outcome.message.data(),
                                             static_cast<Py_ssize_t>(outcome.message.size()), "replace");
    if (!message) return nullptr;
    PyErr_SetObject(type, message);
    Py_DECREF(message);
    return nullptr;
  }
  PyObject* codes = PyTuple_New(static_cast<Py_ssize_t>(outcome.profiles.size()));
  if (!codes) return nullptr;
  for (size_t i = 0; i < outcome.profiles.size(); ++i) {
    std::string_view code = lorvex::as_str(outcome.profiles[i]);
    PyObject* text = PyUnicode_FromStringAndSize(code.data(), static_cast<Py_ssize_t>(code.size()));
    if (!text) {
      Py_DECREF(codes);
      return nullptr;
    }
    PyTuple_SET_ITEM(codes, static_cast<Py_ssize_t>(i), text);
  }
  return codes;
}

PyObject* text(std::string_view s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

// The profile `arg` names; ValueError for a name that is none, TypeError
// for an argument that is no str.
std::optional<lorvex::ValidationProfile> profile_argument(PyObject* arg) {
  if (!PyUnicode_Check(arg)) {
    PyErr_Format(PyExc_TypeError, "profile name must be a str, not %.200s", Py_TYPE(arg)->tp_name);
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* name = PyUnicode_AsUTF8AndSize(arg, &size);
  if (name) {
    auto profile = lorvex::profile_from_str(std::string_view(name, static_cast<size_t>(size)));
    if (profile) return *profile;
  } else {
    PyErr_Clear();  // lone surrogates: not a profile name
  }
  PyErr_Format(PyExc_ValueError, "unknown validation profile: %U", arg);
  return std::nullopt;
}

PyObject* parse_profile(PyObject*, PyObject* arg) {
  auto profile = profile_argument(arg);
  if (!profile) return nullptr;
  return text(lorvex::as_str(*profile));
}

PyObject* rules(PyObject*, PyObject* arg) {
  auto profile = profile_argument(arg);
  if (!profile) return nullptr;
  PyObject* list = PyList_New(0);
  if (!list) return nullptr;
  for (const lorvex::RuleRow& row : lorvex::rule_registry()) {
    if (!row.profiles.contains(*profile)) continue;
    PyObject* item = Py_BuildValue("(NNN)", text(lorvex::reported_rule_id(row.id, *profile)),
                                   text(lorvex::json_text(row.category)), text(row.description));
    if (!item || PyList_Append(list, item) != 0) {
      Py_XDECREF(item);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(item);
  }
  PyObject* result = PyList_AsTuple(list);
  Py_DECREF(list);
  return result;
}

PyMethodDef methods[] = {
    {"declared_profiles", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(declared_profiles)),
     METH_FASTCALL, "declared_profiles(data, limits) -> codes"},
    {"parse_profile", parse_profile, METH_O, "parse_profile(name) -> code"},
    {"rules", rules, METH_O, "rules(profile) -> ((id, category, description), ...)"},
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject* module) {
  ModuleState* state = module_state(module);
  PyObject* core = PyImport_ImportModule("lorvex._lorvex");
  if (!core) return -1;
  state->parse_error = PyObject_GetAttrString(core, "ParseError");
  state->safety_limit_error = PyObject_GetAttrString(core, "SafetyLimitError");
  state->profile_error = PyObject_GetAttrString(core, "ProfileError");
  Py_DECREF(core);
  return state->parse_error && state->safety_limit_error && state->profile_error ? 0 : -1;
}

int module_traverse(PyObject* module, visitproc visit, void* arg) {
  ModuleState* state = module_state(module);
  if (!state) return 0;
  Py_VISIT(state->parse_error);
  Py_VISIT(state->safety_limit_error);
  Py_VISIT(state->profile_error);
  return 0;
}

int module_clear(PyObject* module) {
  ModuleState* state = module_state(module);
  if (!state) return 0;
  Py_CLEAR(state->parse_error);
  Py_CLEAR(state->safety_limit_error);
  Py_CLEAR(state->profile_error);
  return 0;
}

void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
#ifdef Py_mod_multiple_interpreters
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_extra",       "What lorvex offers beyond _lorvex.", sizeof(ModuleState), methods, slots,
    module_traverse,       module_clear,   module_free,
};

}  // namespace

PyMODINIT_FUNC PyInit__extra(void) { return PyModuleDef_Init(&module_def); }
