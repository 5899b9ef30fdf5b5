// The `_lorvex` extension module: the validator's Python surface.
//
// Built on the CPython C API with multi-phase initialization. Every type and
// exception lives in the per-module state, created once by the module's exec
// slot, so several interpreters (and several threads importing at once) each
// get one consistent set. Validation runs with the interpreter lock released;
// no C++ exception ever crosses into the interpreter.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "core/limits.hpp"
#include "core/report.hpp"
#include "driver/validation.hpp"

namespace {

// ---------------------------------------------------------------------------
// Module state and small helpers.

struct ModuleState {
  PyObject* validation_error;
  PyObject* parse_error;
  PyObject* safety_limit_error;
  PyObject* profile_error;
  PyTypeObject* safety_limits_type;
  PyTypeObject* object_id_type;
  PyTypeObject* failure_type;
  PyTypeObject* counts_type;
  PyTypeObject* check_counts_type;
  PyTypeObject* document_type;
  PyTypeObject* report_type;
};

ModuleState* module_state(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

// The state of the module that created `type` (our types are final, so the
// type of `self` is always one of ours).
ModuleState* type_state(PyTypeObject* type) {
  // Returns null with an exception set when the type was not created with a module. Callers pass
  // null on to box, which then raises SystemError.
  PyObject* module = PyType_GetModule(type);
  return module ? module_state(module) : nullptr;
}

// Runs `body` and turns any C++ exception into a Python exception.
template <typename F>
auto guarded(F&& body) noexcept -> decltype(body()) {
  using R = decltype(body());
  // The failure value matches the CPython convention for the body's return type: nullptr for
  // pointer-returning bodies such as getters, reprs and tp_new, and -1 for int-returning bodies
  // such as setters.
  constexpr R failed = [] {
    if constexpr (std::is_pointer_v<R>) return R(nullptr);
    else return R(-1);
  }();
  // When the body itself returns the failure value, the Python exception it set passes through
  // unchanged. Only C++ exceptions are translated below.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_RuntimeError, "internal error: %s", e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "internal error");
  }
  // Reached only after one of the catch blocks has set a Python exception.
  return failed;
}

// Text produced by the validator as a Python str (invalid UTF-8 replaced).
PyObject* to_str(std::string_view text) {
  // The "replace" handler turns invalid bytes into U+FFFD, so decoding fails only when memory runs
  // out, never because of the validator's text.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// Calls `lorvex._enums.<enum_name>(code)`; the module is imported on use.
PyObject* enum_member(const char* enum_name, std::string_view code) {
  // The import runs on every call. After the first import it is a sys.modules lookup, and a failed
  // import becomes the getter's error.
  PyObject* enums = PyImport_ImportModule("lorvex._enums");
  if (!enums) return nullptr;
  PyObject* cls = PyObject_GetAttrString(enums, enum_name);
  Py_DECREF(enums);
  if (!cls) return nullptr;
  // Calling the enum class with a value looks up the member having that value. A code the enum
  // lacks raises ValueError from the class.
  PyObject* member = PyObject_CallFunction(cls, "s#", code.data(), static_cast<Py_ssize_t>(code.size()));
  Py_DECREF(cls);
  return member;
}

// Adds `object` to the module under `name` (a new reference is taken).
int add_object(PyObject* module, const char* name, PyObject* object) {
  // PyModule_AddObject takes over the reference only when it succeeds. The extra reference gives
  // the module its own reference while the state keeps the original, and it is dropped again if
  // adding fails.
  Py_INCREF(object);
  if (PyModule_AddObject(module, name, object) < 0) {
    Py_DECREF(object);
    return -1;
  }
  return 0;
}

// The unqualified name of one of our types.
const char* short_name(PyTypeObject* type) {
  // For example, "_lorvex.PdfObjectId" becomes "PdfObjectId", as the TypeError from no_constructor
  // prints it.
  const char* dot = std::strrchr(type->tp_name, '.');
  return dot ? dot + 1 : type->tp_name;
}

// Installed as tp_new of every read-only type, so calling the type from Python raises TypeError.
// Instances come only from box.
PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", short_name(type));
  return nullptr;
}

// Equality and hashing of the immutable value types go through a tuple key.
using KeyFunction = PyObject* (*)(PyObject*);

PyObject* compare_by_key(PyObject* a, PyObject* b, int op, KeyFunction key) {
  // Only == and != between objects of exactly the same type are handled. Anything else returns
  // NotImplemented, so Python falls back to identity for equality and raises TypeError for
  // ordering.
  if (Py_TYPE(a) != Py_TYPE(b) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
  // A fresh key tuple is built for each side on every comparison. If either build fails, its
  // exception is returned.
  PyObject* ka = key(a);
  if (!ka) return nullptr;
  PyObject* kb = key(b);
  if (!kb) {
    Py_DECREF(ka);
    return nullptr;
  }
  // Tuple comparison is element by element, so two wrappers are equal exactly when every key field
  // is equal.
  PyObject* result = PyObject_RichCompare(ka, kb, op);
  Py_DECREF(ka);
  Py_DECREF(kb);
  return result;
}

// Hash and equality use the same key, so equal wrappers hash alike. A tuple hash is never -1, so
// -1 here always means an error is set.
Py_hash_t hash_by_key(PyObject* self, KeyFunction key) {
  PyObject* k = key(self);
  if (!k) return -1;
  Py_hash_t h = PyObject_Hash(k);
  Py_DECREF(k);
  return h;
}

// ---------------------------------------------------------------------------
// Read-only wrappers: each owns a heap copy of one core value.

template <typename T>
struct Boxed {
  // PyObject_HEAD comes first so a Boxed<T>* and the PyObject* the interpreter passes around
  // address the same memory.
  PyObject_HEAD
  T* value;
};

template <typename T>
T& unbox(PyObject* self) {
  // No type check is made. Each caller is a slot of the type whose spec gave Boxed<T> as its
  // basicsize.
  return *reinterpret_cast<Boxed<T>*>(self)->value;
}

template <typename T>
void boxed_dealloc(PyObject* self) {
  // The type is read before tp_free releases the object's memory. The reference each heap-type
  // instance holds on its type is dropped last.
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<Boxed<T>*>(self)->value;
  type->tp_free(self);
  Py_DECREF(type);
}

// A new wrapper object holding a copy of `value`; may throw std::bad_alloc.
template <typename T>
PyObject* box(PyTypeObject* type, T value) {
  // A null type means the module state was cleared, or type_state found no module.
  if (!type) {
    PyErr_SetString(PyExc_SystemError, "_lorvex: module state is gone");
    return nullptr;
  }
  // tp_alloc zeroes the object, so value is null until set. If new throws, Py_DECREF runs
  // boxed_dealloc, which deletes a null pointer and does nothing.
  PyObject* object = type->tp_alloc(type, 0);
  if (!object) return nullptr;
  try {
    // An exception from allocation or from T's move constructor is rethrown for the enclosing
    // guarded to translate.
    reinterpret_cast<Boxed<T>*>(object)->value = new T(std::move(value));
  } catch (...) {
    Py_DECREF(object);
    throw;
  }
  return object;
}

template <typename T>
constexpr PyType_Slot dealloc_slot() {
  // The only slot that frees the heap copy. Every read-only type's slot list starts with it.
  return {Py_tp_dealloc, reinterpret_cast<void*>(&boxed_dealloc<T>)};
}

// ---------------------------------------------------------------------------
// PdfObjectId

using lorvex::PdfObjectId;

// Both fields become Python ints. There is no setter, so a PdfObjectId never changes after box
// creates it.
PyObject* object_id_number(PyObject* self, void*) { return PyLong_FromUnsignedLong(unbox<PdfObjectId>(self).object_number); }
PyObject* object_id_generation(PyObject* self, void*) { return PyLong_FromUnsignedLong(unbox<PdfObjectId>(self).generation); }

// For example, object 12 generation 0 prints as "PdfObjectId(12, 0)".
PyObject* object_id_repr(PyObject* self) {
  const PdfObjectId& id = unbox<PdfObjectId>(self);
  return PyUnicode_FromFormat("PdfObjectId(%lu, %lu)", static_cast<unsigned long>(id.object_number),
                              static_cast<unsigned long>(id.generation));
}

// The key is (object_number, generation). Two ids compare equal and hash alike exactly when both
// numbers match.
PyObject* object_id_key(PyObject* self) {
  const PdfObjectId& id = unbox<PdfObjectId>(self);
  return Py_BuildValue("(kk)", static_cast<unsigned long>(id.object_number), static_cast<unsigned long>(id.generation));
}
PyObject* object_id_compare(PyObject* a, PyObject* b, int op) { return compare_by_key(a, b, op, object_id_key); }
Py_hash_t object_id_hash(PyObject* self) { return hash_by_key(self, object_id_key); }

// Setters are null, so assigning to these attributes raises AttributeError.
PyGetSetDef object_id_getset[] = {
    {"object_number", object_id_number, nullptr, nullptr, nullptr},
    {"generation", object_id_generation, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot object_id_slots[] = {
    dealloc_slot<PdfObjectId>(),
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_repr, reinterpret_cast<void*>(object_id_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(object_id_compare)},
    {Py_tp_hash, reinterpret_cast<void*>(object_id_hash)},
    {Py_tp_getset, object_id_getset},
    {0, nullptr},
};

// Only Py_TPFLAGS_DEFAULT is given, without Py_TPFLAGS_BASETYPE, so Python code cannot subclass
// the type. type_state relies on that.
PyType_Spec object_id_spec = {"_lorvex.PdfObjectId", sizeof(Boxed<PdfObjectId>), 0, Py_TPFLAGS_DEFAULT, object_id_slots};

// ---------------------------------------------------------------------------
// ValidationFailure

using lorvex::ValidationFailure;

PyObject* failure_rule_id(PyObject* self, void*) {
  return guarded([&] { return to_str(unbox<ValidationFailure>(self).rule_id); });
}
PyObject* failure_message(PyObject* self, void*) {
  return guarded([&] { return to_str(unbox<ValidationFailure>(self).message); });
}
// Returns None when the failure has no object id. Otherwise each access boxes a new PdfObjectId
// from this module's type, equal to but not identical with the previous one.
PyObject* failure_object_id(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const auto& id = unbox<ValidationFailure>(self).object_id;
    if (!id) Py_RETURN_NONE;
    ModuleState* state = type_state(Py_TYPE(self));
    return box(state ? state->object_id_type : nullptr, *id);
  });
}
// The category goes through json_text to its code string and then to a FailureCategory member, so
// a code missing from the enum raises ValueError here.
PyObject* failure_category(PyObject* self, void*) {
  return guarded([&] { return enum_member("FailureCategory", lorvex::json_text(unbox<ValidationFailure>(self).category)); });
}

// Built with the core's debug_quoted and display helpers rather than Python's repr, so quoting
// follows the core's rules.
PyObject* failure_repr(PyObject* self) {
  return guarded([&] {
    const ValidationFailure& f = unbox<ValidationFailure>(self);
    std::string text = "ValidationFailure(rule_id=" + lorvex::debug_quoted(f.rule_id) +
                       ", category=" + std::string(lorvex::display(f.category)) +
                       ", message=" + lorvex::debug_quoted(f.message) + ")";
    return to_str(text);
  });
}

// str() gives the core's to_text rendering, which differs from the repr built above.
PyObject* failure_str(PyObject* self) {
  return guarded([&] { return to_str(lorvex::to_text(unbox<ValidationFailure>(self))); });
}

// The key is (rule_id, message, (number, generation) or None, category as int). An absent id and
// any present id therefore never compare equal.
PyObject* failure_key(PyObject* self) {
  return guarded([&]() -> PyObject* {
    const ValidationFailure& f = unbox<ValidationFailure>(self);
    PyObject* id = nullptr;
    if (f.object_id) {
      id = Py_BuildValue("(kk)", static_cast<unsigned long>(f.object_id->object_number),
                         static_cast<unsigned long>(f.object_id->generation));
      if (!id) return nullptr;
    } else {
      // None needs its own reference because the "N" in the format below takes over the reference
      // it is given.
      id = Py_None;
      Py_INCREF(id);
    }
    // "s#" decodes rule_id and message as UTF-8 without the replacement handler that to_str uses.
    // The "N" hands id's reference to the tuple.
    return Py_BuildValue("(s#s#Ni)", f.rule_id.data(), static_cast<Py_ssize_t>(f.rule_id.size()), f.message.data(),
                         static_cast<Py_ssize_t>(f.message.size()), id, static_cast<int>(f.category));
  });
}
PyObject* failure_compare(PyObject* a, PyObject* b, int op) { return compare_by_key(a, b, op, failure_key); }
Py_hash_t failure_hash(PyObject* self) { return hash_by_key(self, failure_key); }

// Read-only attributes. Each access builds its Python value anew from the boxed core value.
PyGetSetDef failure_getset[] = {
    {"rule_id", failure_rule_id, nullptr, nullptr, nullptr},
    {"message", failure_message, nullptr, nullptr, nullptr},
    {"object_id", failure_object_id, nullptr, nullptr, nullptr},
    {"category", failure_category, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Both tp_repr and tp_str are set: repr() gives the field listing, str() the core's text form.
PyType_Slot failure_slots[] = {
    dealloc_slot<ValidationFailure>(),
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_repr, reinterpret_cast<void*>(failure_repr)},
    {Py_tp_str, reinterpret_cast<void*>(failure_str)},
    {Py_tp_richcompare, reinterpret_cast<void*>(failure_compare)},
    {Py_tp_hash, reinterpret_cast<void*>(failure_hash)},
    {Py_tp_getset, failure_getset},
    {0, nullptr},
};

PyType_Spec failure_spec = {"_lorvex.ValidationFailure", sizeof(Boxed<ValidationFailure>), 0, Py_TPFLAGS_DEFAULT,
                            failure_slots};

// ---------------------------------------------------------------------------
// ValidationCounts and ValidationCheckCounts

using lorvex::ValidationCheckCounts;
using lorvex::ValidationCounts;

// The three counts are size_t values exposed as Python ints through PyLong_FromSize_t.
PyObject* counts_total(PyObject* self, void*) { return PyLong_FromSize_t(unbox<ValidationCounts>(self).total); }
PyObject* counts_passed(PyObject* self, void*) { return PyLong_FromSize_t(unbox<ValidationCounts>(self).passed); }
PyObject* counts_failed(PyObject* self, void*) { return PyLong_FromSize_t(unbox<ValidationCounts>(self).failed); }

// For example, 10 rules with 2 failing print as "ValidationCounts(total=10, passed=8, failed=2)".
PyObject* counts_repr(PyObject* self) {
  const ValidationCounts& c = unbox<ValidationCounts>(self);
  return PyUnicode_FromFormat("ValidationCounts(total=%zu, passed=%zu, failed=%zu)", c.total, c.passed, c.failed);
}
// The key is (total, passed, failed) as Py_ssize_t. Counts objects from different reports compare
// equal when all three numbers match.
PyObject* counts_key(PyObject* self) {
  const ValidationCounts& c = unbox<ValidationCounts>(self);
  return Py_BuildValue("(nnn)", static_cast<Py_ssize_t>(c.total), static_cast<Py_ssize_t>(c.passed),
                       static_cast<Py_ssize_t>(c.failed));
}
PyObject* counts_compare(PyObject* a, PyObject* b, int op) { return compare_by_key(a, b, op, counts_key); }
Py_hash_t counts_hash(PyObject* self) { return hash_by_key(self, counts_key); }

PyGetSetDef counts_getset[] = {
    {"total", counts_total, nullptr, nullptr, nullptr},
    {"passed", counts_passed, nullptr, nullptr, nullptr},
    {"failed", counts_failed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot counts_slots[] = {
    dealloc_slot<ValidationCounts>(),
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_repr, reinterpret_cast<void*>(counts_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(counts_compare)},
    {Py_tp_hash, reinterpret_cast<void*>(counts_hash)},
    {Py_tp_getset, counts_getset},
    {0, nullptr},
};

PyType_Spec counts_spec = {"_lorvex.ValidationCounts", sizeof(Boxed<ValidationCounts>), 0, Py_TPFLAGS_DEFAULT, counts_slots};

// A single field: for example, failed=3 gives the repr "ValidationCheckCounts(failed=3)" and the
// key (3,).
PyObject* check_counts_failed(PyObject* self, void*) { return PyLong_FromSize_t(unbox<ValidationCheckCounts>(self).failed); }
PyObject* check_counts_repr(PyObject* self) {
  return PyUnicode_FromFormat("ValidationCheckCounts(failed=%zu)", unbox<ValidationCheckCounts>(self).failed);
}
PyObject* check_counts_key(PyObject* self) {
  return Py_BuildValue("(n)", static_cast<Py_ssize_t>(unbox<ValidationCheckCounts>(self).failed));
}
PyObject* check_counts_compare(PyObject* a, PyObject* b, int op) { return compare_by_key(a, b, op, check_counts_key); }
Py_hash_t check_counts_hash(PyObject* self) { return hash_by_key(self, check_counts_key); }

PyGetSetDef check_counts_getset[] = {
    {"failed", check_counts_failed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot check_counts_slots[] = {
    dealloc_slot<ValidationCheckCounts>(),
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_repr, reinterpret_cast<void*>(check_counts_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(check_counts_compare)},
    {Py_tp_hash, reinterpret_cast<void*>(check_counts_hash)},
    {Py_tp_getset, check_counts_getset},
    {0, nullptr},
};

PyType_Spec check_counts_spec = {"_lorvex.ValidationCheckCounts", sizeof(Boxed<ValidationCheckCounts>), 0, Py_TPFLAGS_DEFAULT,
                                 check_counts_slots};

// ---------------------------------------------------------------------------
// PdfDocument

using lorvex::ReportDocument;

PyObject* document_version(PyObject* self, void*) {
  return guarded([&] { return to_str(unbox<ReportDocument>(self).version); });
}
// PyBool_FromLong returns the True or False singleton, so this getter needs no error handling.
PyObject* document_encrypted(PyObject* self, void*) { return PyBool_FromLong(unbox<ReportDocument>(self).encrypted); }
PyObject* document_page_count(PyObject* self, void*) { return PyLong_FromSize_t(unbox<ReportDocument>(self).page_count); }
PyObject* document_object_count(PyObject* self, void*) {
  return PyLong_FromSize_t(unbox<ReportDocument>(self).object_count);
}

// The booleans are written in lowercase: an unencrypted three-page file of 40 objects ends with
// "encrypted=false, page_count=3, object_count=40)".
PyObject* document_repr(PyObject* self) {
  return guarded([&] {
    const ReportDocument& d = unbox<ReportDocument>(self);
    std::string text = "PdfDocument(version=" + lorvex::debug_quoted(d.version) +
                       ", encrypted=" + (d.encrypted ? "true" : "false") +
                       ", page_count=" + std::to_string(d.page_count) +
                       ", object_count=" + std::to_string(d.object_count) + ")";
    return to_str(text);
  });
}
// The key is (version, encrypted, page_count, object_count). "O" takes its own reference to
// Py_True or Py_False, so no increment is needed here.
PyObject* document_key(PyObject* self) {
  const ReportDocument& d = unbox<ReportDocument>(self);
  return Py_BuildValue("(s#Onn)", d.version.data(), static_cast<Py_ssize_t>(d.version.size()),
                       d.encrypted ? Py_True : Py_False, static_cast<Py_ssize_t>(d.page_count),
                       static_cast<Py_ssize_t>(d.object_count));
}
PyObject* document_compare(PyObject* a, PyObject* b, int op) { return compare_by_key(a, b, op, document_key); }
Py_hash_t document_hash(PyObject* self) { return hash_by_key(self, document_key); }

PyGetSetDef document_getset[] = {
    {"version", document_version, nullptr, nullptr, nullptr},
    {"encrypted", document_encrypted, nullptr, nullptr, nullptr},
    {"page_count", document_page_count, nullptr, nullptr, nullptr},
    {"object_count", document_object_count, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot document_slots[] = {
    dealloc_slot<ReportDocument>(),
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_repr, reinterpret_cast<void*>(document_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(document_compare)},
    {Py_tp_hash, reinterpret_cast<void*>(document_hash)},
    {Py_tp_getset, document_getset},
    {0, nullptr},
};

PyType_Spec document_spec = {"_lorvex.PdfDocument", sizeof(Boxed<ReportDocument>), 0, Py_TPFLAGS_DEFAULT, document_slots};

// ---------------------------------------------------------------------------
// ValidationReport

using lorvex::ValidationReport;

// None when the report carries no source. Otherwise the source goes through utf8_lossy before the
// UTF-8 decoding in to_str.
PyObject* report_source(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const auto& source = unbox<ValidationReport>(self).source;
    if (!source) Py_RETURN_NONE;
    return to_str(lorvex::utf8_lossy(*source));
  });
}
// The profile's short code from as_str is looked up in lorvex._enums.ValidationProfile. That is
// the same code parse_profile returns for a profile name.
PyObject* report_profile(PyObject* self, void*) {
  return guarded([&] { return enum_member("ValidationProfile", lorvex::as_str(unbox<ValidationReport>(self).profile)); });
}
PyObject* report_is_compliant(PyObject* self, void*) { return PyBool_FromLong(unbox<ValidationReport>(self).is_compliant); }

// The pointer-to-member template argument chooses which state type wraps the part. Each access
// copies the part into a new wrapper object.
template <typename T, PyTypeObject* ModuleState::*Type>
PyObject* report_part(PyObject* self, const T& part) {
  return guarded([&] {
    ModuleState* state = type_state(Py_TYPE(self));
    return box(state ? state->*Type : nullptr, part);
  });
}
PyObject* report_rules(PyObject* self, void*) {
  return report_part<ValidationCounts, &ModuleState::counts_type>(self, unbox<ValidationReport>(self).rules);
}
PyObject* report_checks(PyObject* self, void*) {
  return report_part<ValidationCheckCounts, &ModuleState::check_counts_type>(self, unbox<ValidationReport>(self).checks);
}
PyObject* report_document(PyObject* self, void*) {
  return report_part<ReportDocument, &ModuleState::document_type>(self, unbox<ValidationReport>(self).document);
}

// Each access builds a new list of new ValidationFailure wrappers in the report's order. Changing
// the list does not change the report.
PyObject* report_failures(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    ModuleState* state = type_state(Py_TYPE(self));
    if (!state) return nullptr;
    const auto& failures = unbox<ValidationReport>(self).failures;
    // The list starts with null slots. Each slot is filled once by PyList_SET_ITEM, which takes
    // over the item's reference.
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(failures.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < failures.size(); ++i) {
      PyObject* item = nullptr;
      try {
        item = box(state->failure_type, failures[i]);
      } catch (...) {
        Py_DECREF(list);
        throw;
      }
      if (!item) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
  });
}

// Returns the core's JSON rendering of the whole report as one str. Python code must parse it
// itself.
PyObject* report_to_json(PyObject* self, PyObject*) {
  return guarded([&] { return to_str(unbox<ValidationReport>(self).to_json()); });
}

PyObject* report_str(PyObject* self) {
  return guarded([&] { return to_str(unbox<ValidationReport>(self).to_text()); });
}

// For example, a report with three failures ends with "is_compliant=false, failures=3)". The
// profile is quoted with the core's debug_quoted.
PyObject* report_repr(PyObject* self) {
  return guarded([&] {
    const ValidationReport& r = unbox<ValidationReport>(self);
    std::string text = "ValidationReport(profile=" + lorvex::debug_quoted(lorvex::as_str(r.profile)) +
                       ", is_compliant=" + (r.is_compliant ? "true" : "false") +
                       ", failures=" + std::to_string(r.failures.size()) + ")";
    return to_str(text);
  });
}

PyGetSetDef report_getset[] = {
    {"source", report_source, nullptr, nullptr, nullptr},
    {"profile", report_profile, nullptr, nullptr, nullptr},
    {"is_compliant", report_is_compliant, nullptr, nullptr, nullptr},
    {"rules", report_rules, nullptr, nullptr, nullptr},
    {"checks", report_checks, nullptr, nullptr, nullptr},
    {"document", report_document, nullptr, nullptr, nullptr},
    {"failures", report_failures, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The "$self" line followed by "--" is the text-signature form that inspect.signature reads.
PyMethodDef report_methods[] = {
    {"to_json", report_to_json, METH_NOARGS, "to_json($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// No richcompare or hash slots are set, so reports compare by identity.
PyType_Slot report_slots[] = {
    dealloc_slot<ValidationReport>(),
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_repr, reinterpret_cast<void*>(report_repr)},
    {Py_tp_str, reinterpret_cast<void*>(report_str)},
    {Py_tp_getset, report_getset},
    {Py_tp_methods, report_methods},
    {0, nullptr},
};

PyType_Spec report_spec = {"_lorvex.ValidationReport", sizeof(Boxed<ValidationReport>), 0, Py_TPFLAGS_DEFAULT, report_slots};

// ---------------------------------------------------------------------------
// SafetyLimits: mutable, guarded by a borrow flag (0 free, >0 readers, -1 writer)
// so that a read racing a write fails loudly instead of tearing.

struct SafetyLimitsObject {
  PyObject_HEAD
  lorvex::SafetyLimits limits;
  // The field is aligned to what std::atomic_ref requires so it can be accessed atomically in
  // place. 0 means free, n > 0 means n readers, and -1 means one writer.
  alignas(std::atomic_ref<int32_t>::required_alignment) int32_t borrow;
};

SafetyLimitsObject* as_limits(PyObject* self) { return reinterpret_cast<SafetyLimitsObject*>(self); }

// A compare-and-swap loop adds one reader, for example 2 becomes 3. A failed compare_exchange_weak
// reloads current, so the writer check is repeated on every try.
bool borrow_shared(SafetyLimitsObject* self) {
  std::atomic_ref<int32_t> flag(self->borrow);
  int32_t current = flag.load(std::memory_order_relaxed);
  do {
    if (current < 0) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      return false;
    }
  } while (!flag.compare_exchange_weak(current, current + 1, std::memory_order_acquire, std::memory_order_relaxed));
  return true;
}
// The release ordering pairs with the acquire taken in borrow_shared and borrow_mut.
void release_shared(SafetyLimitsObject* self) {
  std::atomic_ref<int32_t>(self->borrow).fetch_sub(1, std::memory_order_release);
}
// Succeeds only from 0 to -1. Any reader or writer present makes the setter raise RuntimeError
// instead of waiting.
bool borrow_mut(SafetyLimitsObject* self) {
  int32_t expected = 0;
  if (!std::atomic_ref<int32_t>(self->borrow).compare_exchange_strong(expected, -1, std::memory_order_acquire)) {
    PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    return false;
  }
  return true;
}
// A plain store of 0 is enough because a writer is the sole holder of the flag.
void release_mut(SafetyLimitsObject* self) {
  std::atomic_ref<int32_t>(self->borrow).store(0, std::memory_order_release);
}

// A copy of the limits taken under a shared borrow.
bool read_limits(PyObject* self, lorvex::SafetyLimits* out) {
  // The whole struct is copied under one shared borrow. Validation therefore works on a snapshot,
  // and later attribute assignments do not affect a run that is in progress.
  SafetyLimitsObject* object = as_limits(self);
  if (!borrow_shared(object)) return false;
  *out = object->limits;
  release_shared(object);
  return true;
}

// name is both the attribute and the keyword, constant is the class attribute that exposes the
// default, member points at the field, and default_value is the value published under that
// constant.
struct LimitField {
  const char* name;
  const char* constant;
  uint64_t lorvex::SafetyLimits::*member;
  uint64_t default_value;
};

using SL = lorvex::SafetyLimits;
// The order of these rows must equal that of limit_keywords, because limits_new pairs values[i]
// with kLimitFields[i].
constexpr LimitField kLimitFields[] = {
    {"max_input_size", "DEFAULT_MAX_INPUT_SIZE", &SL::max_input_size, SL::DEFAULT_MAX_INPUT_SIZE},
    {"max_decoded_stream_size", "DEFAULT_MAX_DECODED_STREAM_SIZE", &SL::max_decoded_stream_size,
     SL::DEFAULT_MAX_DECODED_STREAM_SIZE},
    {"max_total_decoded_content_size", "DEFAULT_MAX_TOTAL_DECODED_CONTENT_SIZE", &SL::max_total_decoded_content_size,
     SL::DEFAULT_MAX_TOTAL_DECODED_CONTENT_SIZE},
    {"max_form_invocations", "DEFAULT_MAX_FORM_INVOCATIONS", &SL::max_form_invocations,
     SL::DEFAULT_MAX_FORM_INVOCATIONS},
    {"max_object_count", "DEFAULT_MAX_OBJECT_COUNT", &SL::max_object_count, SL::DEFAULT_MAX_OBJECT_COUNT},
    {"max_reference_depth", "DEFAULT_MAX_REFERENCE_DEPTH", &SL::max_reference_depth, SL::DEFAULT_MAX_REFERENCE_DEPTH},
    {"max_xref_revisions", "DEFAULT_MAX_XREF_REVISIONS", &SL::max_xref_revisions, SL::DEFAULT_MAX_XREF_REVISIONS},
    {"max_table_span", "DEFAULT_MAX_TABLE_SPAN", &SL::max_table_span, SL::DEFAULT_MAX_TABLE_SPAN},
    {"max_table_grid_rows", "DEFAULT_MAX_TABLE_GRID_ROWS", &SL::max_table_grid_rows, SL::DEFAULT_MAX_TABLE_GRID_ROWS},
    {"max_table_grid_columns", "DEFAULT_MAX_TABLE_GRID_COLUMNS", &SL::max_table_grid_columns,
     SL::DEFAULT_MAX_TABLE_GRID_COLUMNS},
    {"max_table_grid_cells", "DEFAULT_MAX_TABLE_GRID_CELLS", &SL::max_table_grid_cells,
     SL::DEFAULT_MAX_TABLE_GRID_CELLS},
    {"max_unicode_cmap_mappings", "DEFAULT_MAX_UNICODE_CMAP_MAPPINGS", &SL::max_unicode_cmap_mappings,
     SL::DEFAULT_MAX_UNICODE_CMAP_MAPPINGS},
};
constexpr size_t kLimitCount = sizeof kLimitFields / sizeof kLimitFields[0];
static_assert(kLimitCount == 12);

// Converts an int (or an object with __index__) to an unsigned 64-bit value.
// Non-integers raise TypeError naming `role`; negative or too large values
// raise the interpreter's OverflowError.
bool to_u64(PyObject* value, const char* role, uint64_t* out) {
  // PyNumber_Index accepts int, int subclasses and objects with __index__, so True becomes 1,
  // while 1.5 fails with TypeError.
  PyObject* index = PyNumber_Index(value);
  if (!index) {
    // Only a TypeError is rewritten to name the role. Other exceptions raised inside a user
    // __index__ pass through unchanged.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "%s: '%.200s' object cannot be interpreted as an integer", role,
                   Py_TYPE(value)->tp_name);
    }
    return false;
  }
  // A negative value or one above 2**64 - 1 raises OverflowError. The -1 sentinel counts as an
  // error only when an exception is actually set.
  unsigned long long converted = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  if (converted == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  *out = static_cast<uint64_t>(converted);
  return true;
}

// Placement new constructs the limits inside the zeroed memory from tp_alloc. The borrow flag
// starts free.
PyObject* new_limits(PyTypeObject* type, const lorvex::SafetyLimits& limits) {
  PyObject* object = type->tp_alloc(type, 0);
  if (!object) return nullptr;
  new (&as_limits(object)->limits) lorvex::SafetyLimits(limits);
  as_limits(object)->borrow = 0;
  return object;
}

// The limits live inline in the object, so freeing the object and dropping the reference it holds
// on its type is all that is done.
void limits_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

// The order must match kLimitFields. The trailing nullptr ends the list, as
// PyArg_ParseTupleAndKeywords requires.
char* limit_keywords[] = {
    const_cast<char*>("max_input_size"),         const_cast<char*>("max_decoded_stream_size"),
    const_cast<char*>("max_total_decoded_content_size"), const_cast<char*>("max_form_invocations"),
    const_cast<char*>("max_object_count"),       const_cast<char*>("max_reference_depth"),
    const_cast<char*>("max_xref_revisions"),     const_cast<char*>("max_table_span"),
    const_cast<char*>("max_table_grid_rows"),    const_cast<char*>("max_table_grid_columns"),
    const_cast<char*>("max_table_grid_cells"),   const_cast<char*>("max_unicode_cmap_mappings"),
    nullptr,
};
static_assert(sizeof limit_keywords / sizeof limit_keywords[0] == kLimitCount + 1);

// "|$" followed by twelve "O" makes every argument optional and keyword-only, so SafetyLimits(5)
// raises TypeError. SafetyLimits(max_object_count=10) changes only that field and keeps every
// other default.
PyObject* limits_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* values[kLimitCount] = {};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOOOOOOOOOOO:SafetyLimits", limit_keywords, &values[0], &values[1],
                                   &values[2], &values[3], &values[4], &values[5], &values[6], &values[7], &values[8],
                                   &values[9], &values[10], &values[11]))
    return nullptr;
  return guarded([&]() -> PyObject* {
    lorvex::SafetyLimits limits;
    for (size_t i = 0; i < kLimitCount; ++i) {
      // A missing or None argument keeps the value from lorvex::SafetyLimits' default constructor.
      if (!values[i] || values[i] == Py_None) continue;
      // The role gives messages such as "argument 'max_input_size': 'float' object cannot be
      // interpreted as an integer".
      std::string role = std::string("argument '") + kLimitFields[i].name + "'";
      if (!to_u64(values[i], role.c_str(), &(limits.*kLimitFields[i].member))) return nullptr;
    }
    return new_limits(type, limits);
  });
}

// Installed as a staticmethod wrapping a function bound to the type (a plain
// METH_STATIC function would not know which module's type to create).
PyObject* limits_unlimited(PyObject* type, PyObject*) {
  if (!type || !PyType_Check(type)) {
    PyErr_SetString(PyExc_SystemError, "SafetyLimits.unlimited called without its type");
    return nullptr;
  }
  return new_limits(reinterpret_cast<PyTypeObject*>(type), lorvex::SafetyLimits::unlimited());
}

// closure is the LimitField that this attribute's getset row carries. The field is read under a
// shared borrow and returned as a Python int of up to 64 bits.
PyObject* limits_get(PyObject* self, void* closure) {
  const LimitField* field = static_cast<const LimitField*>(closure);
  SafetyLimitsObject* object = as_limits(self);
  if (!borrow_shared(object)) return nullptr;
  uint64_t value = object->limits.*field->member;
  release_shared(object);
  return PyLong_FromUnsignedLongLong(value);
}

// Deleting an attribute arrives as a null value and raises AttributeError before any conversion.
int limits_set(PyObject* self, PyObject* value, void* closure) {
  const LimitField* field = static_cast<const LimitField*>(closure);
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    return -1;
  }
  return guarded([&]() -> int {
    std::string role = std::string("attribute '") + field->name + "'";
    uint64_t converted = 0;
    // Conversion runs before the writer borrow is taken. A user __index__ that reads this same
    // object therefore sees a free flag rather than "Already mutably borrowed".
    if (!to_u64(value, role.c_str(), &converted)) return -1;
    SafetyLimitsObject* object = as_limits(self);
    if (!borrow_mut(object)) return -1;
    object->limits.*field->member = converted;
    release_mut(object);
    return 0;
  });
}

// A snapshot is taken first and then formatted, listing all twelve fields in table order, for
// example "SafetyLimits(max_input_size=..., max_decoded_stream_size=..., ...)".
PyObject* limits_repr(PyObject* self) {
  lorvex::SafetyLimits limits;
  if (!read_limits(self, &limits)) return nullptr;
  return guarded([&] {
    std::string text = "SafetyLimits(";
    for (size_t i = 0; i < kLimitCount; ++i) {
      if (i) text += ", ";
      text += kLimitFields[i].name;
      text += "=";
      text += std::to_string(limits.*kLimitFields[i].member);
    }
    text += ")";
    return to_str(text);
  });
}

// Both operands are snapshotted under their own shared borrows. The expression maps the outcome:
// != on equal limits gives (true) == (false), which is False.
PyObject* limits_compare(PyObject* a, PyObject* b, int op) {
  if (Py_TYPE(a) != Py_TYPE(b) || (op != Py_EQ && op != Py_NE)) Py_RETURN_NOTIMPLEMENTED;
  lorvex::SafetyLimits la, lb;
  if (!read_limits(a, &la) || !read_limits(b, &lb)) return nullptr;
  return PyBool_FromLong((la == lb) == (op == Py_EQ));
}

// Expands to one getset row per field, with its LimitField as the closure. The const_cast is
// needed because the closure slot is a plain void*.
#define LORVEX_LIMIT_GETSET(i) \
  {kLimitFields[i].name, limits_get, limits_set, nullptr, const_cast<LimitField*>(&kLimitFields[i])}
PyGetSetDef limits_getset[] = {
    LORVEX_LIMIT_GETSET(0), LORVEX_LIMIT_GETSET(1), LORVEX_LIMIT_GETSET(2),  LORVEX_LIMIT_GETSET(3),
    LORVEX_LIMIT_GETSET(4), LORVEX_LIMIT_GETSET(5), LORVEX_LIMIT_GETSET(6),  LORVEX_LIMIT_GETSET(7),
    LORVEX_LIMIT_GETSET(8), LORVEX_LIMIT_GETSET(9), LORVEX_LIMIT_GETSET(10), LORVEX_LIMIT_GETSET(11),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
#undef LORVEX_LIMIT_GETSET
static_assert(sizeof limits_getset / sizeof limits_getset[0] == kLimitCount + 1);

PyMethodDef limits_unlimited_def = {
    "unlimited", limits_unlimited, METH_NOARGS,
    "unlimited()\n--\n\nDisable all configurable safety limits. Use only with trusted files."};

// PyCFunction_NewEx binds the type as the function's self. Wrapping it in staticmethod means
// SafetyLimits.unlimited() and instance.unlimited() both receive the type rather than an instance.
int add_unlimited(PyObject* module, PyTypeObject* type) {
  PyObject* function = PyCFunction_NewEx(&limits_unlimited_def, reinterpret_cast<PyObject*>(type), module);
  if (!function) return -1;
  PyObject* method = PyStaticMethod_New(function);
  Py_DECREF(function);
  if (!method) return -1;
  // The attribute is set on the type after creation. It must be present before PyModule_AddType
  // publishes the type.
  int rc = PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), "unlimited", method);
  Py_DECREF(method);
  return rc;
}

PyType_Slot limits_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(limits_dealloc)},
    {Py_tp_new, reinterpret_cast<void*>(limits_new)},
    {Py_tp_repr, reinterpret_cast<void*>(limits_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(limits_compare)},
    {Py_tp_getset, limits_getset},
    {Py_tp_doc,
     const_cast<char*>(
         "SafetyLimits(*, max_input_size=None, max_decoded_stream_size=None, "
         "max_total_decoded_content_size=None, max_form_invocations=None, max_object_count=None, "
         "max_reference_depth=None, max_xref_revisions=None, max_table_span=None, max_table_grid_rows=None, "
         "max_table_grid_columns=None, max_table_grid_cells=None, max_unicode_cmap_mappings=None)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec limits_spec = {"_lorvex.SafetyLimits", sizeof(SafetyLimitsObject), 0, Py_TPFLAGS_DEFAULT, limits_slots};

// ---------------------------------------------------------------------------
// Argument conversion.

// `path` through the file-system path protocol; it must end up as a str,
// which is encoded with the file-system encoding.
bool extract_path(PyObject* arg, std::string* out) {
  // PyOS_FSPath returns str or bytes for str, bytes and os.PathLike arguments. A bytes result is
  // rejected by the check further below.
  PyObject* fspath = PyOS_FSPath(arg);
  if (!fspath) {
    // Only a TypeError is rewritten to name the 'path' argument. Errors raised inside a user
    // __fspath__ pass through.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "argument 'path': expected str or os.PathLike object, not %.200s",
                   Py_TYPE(arg)->tp_name);
    }
    return false;
  }
  if (!PyUnicode_Check(fspath)) {
    PyErr_Format(PyExc_TypeError, "argument 'path': expected str or os.PathLike object, not %.200s",
                 Py_TYPE(fspath)->tp_name);
    Py_DECREF(fspath);
    return false;
  }
  PyObject* encoded = PyUnicode_EncodeFSDefault(fspath);
  Py_DECREF(fspath);
  if (!encoded) return false;
  // The encoded bytes are copied into out before the bytes object is released.
  out->assign(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
  Py_DECREF(encoded);
  return true;
}

bool check_data(PyObject* arg) {
  // PyBytes_Check also accepts bytes subclasses. A bytearray or memoryview fails with TypeError.
  if (PyBytes_Check(arg)) return true;
  PyErr_Format(PyExc_TypeError, "argument 'data': expected bytes, not %.200s", Py_TYPE(arg)->tp_name);
  return false;
}

bool check_limits(ModuleState* state, PyObject* limits) {
  // Requires exactly this module's SafetyLimits type, so an instance made by another interpreter's
  // copy of the module is rejected.
  if (limits == Py_None || Py_TYPE(limits) == state->safety_limits_type) return true;
  PyErr_Format(PyExc_TypeError, "argument 'limits': expected SafetyLimits or None, not %.200s",
               Py_TYPE(limits)->tp_name);
  return false;
}

// Builds the options before any file access: the profile (None, a
// ValidationProfile member or a name) and a copy of the limits.
bool validation_options(PyObject* profile, PyObject* limits, lorvex::ValidationOptions* out) {
  // None leaves out->profile as default-constructed. A str goes straight to profile_from_str, a
  // ValidationProfile member is parsed through its str .value, and anything else raises TypeError.
  if (profile != Py_None) {
    PyObject* enums = PyImport_ImportModule("lorvex._enums");
    if (!enums) return false;
    PyObject* profile_class = PyObject_GetAttrString(enums, "ValidationProfile");
    Py_DECREF(enums);
    if (!profile_class) return false;
    PyObject* text = nullptr;
    if (PyUnicode_Check(profile)) {
      text = profile;
      Py_INCREF(text);
    } else {
      // A negative result means isinstance itself raised, for example from a custom
      // __instancecheck__. That exception is returned as is.
      int is_member = PyObject_IsInstance(profile, profile_class);
      if (is_member < 0) {
        Py_DECREF(profile_class);
        return false;
      }
      if (!is_member) {
        Py_DECREF(profile_class);
        PyErr_SetString(PyExc_TypeError, "profile must be a ValidationProfile, a string, or None");
        return false;
      }
      text = PyObject_GetAttrString(profile, "value");
      if (!text) {
        Py_DECREF(profile_class);
        return false;
      }
      if (!PyUnicode_Check(text)) {
        PyErr_Format(PyExc_TypeError, "ValidationProfile value must be a str, not %.200s", Py_TYPE(text)->tp_name);
        Py_DECREF(text);
        Py_DECREF(profile_class);
        return false;
      }
    }
    Py_DECREF(profile_class);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    std::optional<lorvex::ValidationProfile> parsed;
    if (utf8) {
      auto result = lorvex::profile_from_str(std::string_view(utf8, static_cast<size_t>(size)));
      if (result) parsed = *result;
    } else {
      // A str with lone surrogates cannot become UTF-8. That error is cleared so the caller gets
      // the same ValueError as for any other unknown name.
      PyErr_Clear();  // lone surrogates: not a profile name
    }
    if (!parsed) {
      // %U formats the original text, so an unknown "9z" reads "unknown validation profile: 9z".
      PyErr_Format(PyExc_ValueError, "unknown validation profile: %U", text);
      Py_DECREF(text);
      return false;
    }
    Py_DECREF(text);
    out->profile = parsed;
  }
  // With limits None, the default-constructed limits in out stay in place. Otherwise a snapshot of
  // the Python object's fields is copied in.
  if (limits != Py_None && !read_limits(limits, &out->limits)) return false;
  return true;
}

// Raises the Python exception for a validation error.
PyObject* raise_validation_error(ModuleState* state, const lorvex::ValidationError& error) {
  // InputIo maps to FileNotFoundError for a missing file and OSError otherwise. Pdf maps to
  // SafetyLimitError or ParseError. Both profile-declaration variants map to ProfileError. Any
  // other variant leaves type null.
  PyObject* type = nullptr;
  std::string message;
  switch (error.variant()) {
    case lorvex::ValidationError::Variant::InputIo:
      type = error.io_error() == std::errc::no_such_file_or_directory ? PyExc_FileNotFoundError : PyExc_OSError;
      message = error.io_error_text();
      break;
    case lorvex::ValidationError::Variant::Pdf:
      type = error.pdf_error().is_safety_limit() ? state->safety_limit_error : state->parse_error;
      message = error.message();
      break;
    case lorvex::ValidationError::Variant::MissingProfileDeclaration:
    case lorvex::ValidationError::Variant::InvalidProfileDeclaration:
      type = state->profile_error;
      message = error.message();
      break;
  }
  // A variant not handled in the switch is raised as the base ValidationError, carrying an empty
  // message.
  if (!type) type = state->validation_error;
  PyObject* text = to_str(message);
  if (!text) return nullptr;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  // Always returns nullptr, so callers can return its result directly.
  return nullptr;
}

enum class Escape { None, NoMemory, Internal };

// Runs `work` with the interpreter lock released. `work` must not touch any
// Python object. C++ exceptions are caught here and raised once the lock is
// held again.
template <typename F>
bool run_released(F&& work) {
  Escape escape = Escape::None;
  // Between these macros the interpreter lock is not held. work may only use C++ data prepared
  // beforehand, never Python objects or the Python error state.
  Py_BEGIN_ALLOW_THREADS
  try {
    work();
  } catch (const std::bad_alloc&) {
    escape = Escape::NoMemory;
  } catch (...) {
    escape = Escape::Internal;
  }
  Py_END_ALLOW_THREADS
  if (escape == Escape::NoMemory) PyErr_NoMemory();
  if (escape == Escape::Internal) PyErr_SetString(PyExc_RuntimeError, "internal error during validation");
  return escape == Escape::None;
}

PyObject* wrap_report(ModuleState* state, lorvex::ValidationResult<ValidationReport>& result) {
  if (!result) return raise_validation_error(state, result.error());
  // The report is moved out of the result into its wrapper rather than copied.
  return box(state->report_type, std::move(*result));
}

PyObject* wrap_bool(ModuleState* state, const lorvex::ValidationResult<bool>& result) {
  if (!result) return raise_validation_error(state, result.error());
  return PyBool_FromLong(*result);
}

enum class Mode { Report, Compliance };

template <Mode M>
PyObject* run_path(PyObject* module, PyObject* args, PyObject* kwargs, const char* format) {
  return guarded([&]() -> PyObject* {
    ModuleState* state = module_state(module);
    // The keyword arrays are static because the API wants non-const char*. They are never written,
    // so all calls share them.
    static char kw_path[] = "path", kw_profile[] = "profile", kw_limits[] = "limits";
    static char* keywords[] = {kw_path, kw_profile, kw_limits, nullptr};
    PyObject* path_arg = nullptr;
    PyObject* profile = Py_None;
    PyObject* limits = Py_None;
    // For "O|$OO:validate_pdf", path may be positional or keyword, profile and limits are
    // keyword-only, and the name after the colon prefixes argument errors.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, keywords, &path_arg, &profile, &limits)) return nullptr;
    std::string path;
    // The path, the limits type and the options are all checked and converted before the lock is
    // released. The released work then needs no Python object.
    if (!extract_path(path_arg, &path)) return nullptr;
    if (!check_limits(state, limits)) return nullptr;
    lorvex::ValidationOptions options;
    if (!validation_options(profile, limits, &options)) return nullptr;
    if constexpr (M == Mode::Report) {
      // ValidationResult is constructed only inside the released region, hence the optional. A
      // true return from run_released means the emplace completed, so *result is set.
      std::optional<lorvex::ValidationResult<ValidationReport>> result;
      if (!run_released([&] { result.emplace(lorvex::validate_pdf(path, options)); })) return nullptr;
      return wrap_report(state, *result);
    } else {
      std::optional<lorvex::ValidationResult<bool>> result;
      if (!run_released([&] { result.emplace(lorvex::is_pdf_compliant(path, options)); })) return nullptr;
      return wrap_bool(state, *result);
    }
  });
}

template <Mode M>
PyObject* run_bytes(PyObject* module, PyObject* args, PyObject* kwargs, const char* format) {
  return guarded([&]() -> PyObject* {
    ModuleState* state = module_state(module);
    static char kw_data[] = "data", kw_profile[] = "profile", kw_limits[] = "limits";
    static char* keywords[] = {kw_data, kw_profile, kw_limits, nullptr};
    PyObject* data = nullptr;
    PyObject* profile = Py_None;
    PyObject* limits = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, keywords, &data, &profile, &limits)) return nullptr;
    if (!check_data(data)) return nullptr;
    if (!check_limits(state, limits)) return nullptr;
    lorvex::ValidationOptions options;
    if (!validation_options(profile, limits, &options)) return nullptr;
    // The argument tuple keeps `data` alive, and bytes are immutable, so the
    // buffer is read in place while the lock is released.
    std::string_view bytes(PyBytes_AS_STRING(data), static_cast<size_t>(PyBytes_GET_SIZE(data)));
    if constexpr (M == Mode::Report) {
      std::optional<lorvex::ValidationResult<ValidationReport>> result;
      if (!run_released([&] { result.emplace(lorvex::validate_pdf_bytes(bytes, options)); })) return nullptr;
      return wrap_report(state, *result);
    } else {
      std::optional<lorvex::ValidationResult<bool>> result;
      if (!run_released([&] { result.emplace(lorvex::is_pdf_compliant_bytes(bytes, options)); })) return nullptr;
      return wrap_bool(state, *result);
    }
  });
}

// These four entry points differ only in input (path or bytes) and result (report or bool). Each
// passes a format naming itself for argument errors.
PyObject* py_validate_pdf(PyObject* module, PyObject* args, PyObject* kwargs) {
  return run_path<Mode::Report>(module, args, kwargs, "O|$OO:validate_pdf");
}
PyObject* py_is_pdf_compliant(PyObject* module, PyObject* args, PyObject* kwargs) {
  return run_path<Mode::Compliance>(module, args, kwargs, "O|$OO:is_pdf_compliant");
}
PyObject* py_validate_pdf_bytes(PyObject* module, PyObject* args, PyObject* kwargs) {
  return run_bytes<Mode::Report>(module, args, kwargs, "O|$OO:validate_pdf_bytes");
}
PyObject* py_is_pdf_compliant_bytes(PyObject* module, PyObject* args, PyObject* kwargs) {
  return run_bytes<Mode::Compliance>(module, args, kwargs, "O|$OO:is_pdf_compliant_bytes");
}

// Functions taking keywords have three parameters. They are cast through void(*)() to the
// PyCFunction type the table stores, and METH_KEYWORDS tells the interpreter to call them with
// three.
template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
PyCFunction as_cfunction() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

PyMethodDef module_functions[] = {
    {"is_pdf_compliant", as_cfunction<py_is_pdf_compliant>(), METH_VARARGS | METH_KEYWORDS,
     "is_pdf_compliant(path, *, profile=None, limits=None)\n--\n\n"},
    {"is_pdf_compliant_bytes", as_cfunction<py_is_pdf_compliant_bytes>(), METH_VARARGS | METH_KEYWORDS,
     "is_pdf_compliant_bytes(data, *, profile=None, limits=None)\n--\n\n"},
    {"validate_pdf", as_cfunction<py_validate_pdf>(), METH_VARARGS | METH_KEYWORDS,
     "validate_pdf(path, *, profile=None, limits=None)\n--\n\n"},
    {"validate_pdf_bytes", as_cfunction<py_validate_pdf_bytes>(), METH_VARARGS | METH_KEYWORDS,
     "validate_pdf_bytes(data, *, profile=None, limits=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Module lifecycle.

int add_exception(PyObject* module, PyObject** slot, const char* qualified, const char* attribute, PyObject* base) {
  // An object is created only while the slot is still null, then added to the module. ParseError,
  // SafetyLimitError and ProfileError are created with ValidationError as their base.
  if (!*slot) {
    *slot = PyErr_NewExceptionWithDoc(qualified, nullptr, base, nullptr);
    if (!*slot) return -1;
  }
  return add_object(module, attribute, *slot);
}

// PyType_FromModuleAndSpec binds the new type to this module, which type_state later depends on.
// Publishing the type on the module is left to the caller.
int add_type(PyObject* module, PyTypeObject** slot, PyType_Spec* spec) {
  if (!*slot) {
    *slot = reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, spec, nullptr));
    if (!*slot) return -1;
  }
  return 0;
}

// ValidationError is created first because the other three exceptions use it as their base.
// SafetyLimits gets its DEFAULT_* constants and unlimited before being added. The six read-only
// types follow, then the functions. On -1, whatever was already created is released later by
// module_clear.
int module_exec(PyObject* module) {
  ModuleState* state = module_state(module);
  if (add_exception(module, &state->validation_error, "_lorvex.ValidationError", "ValidationError",
                    PyExc_Exception) < 0 ||
      add_exception(module, &state->parse_error, "_lorvex.ParseError", "ParseError", state->validation_error) < 0 ||
      add_exception(module, &state->safety_limit_error, "_lorvex.SafetyLimitError", "SafetyLimitError",
                    state->validation_error) < 0 ||
      add_exception(module, &state->profile_error, "_lorvex.ProfileError", "ProfileError", state->validation_error) < 0)
    return -1;

  if (add_type(module, &state->safety_limits_type, &limits_spec) < 0) return -1;
  // Each default becomes a class attribute, for example SafetyLimits.DEFAULT_MAX_INPUT_SIZE, named
  // by the field's constant.
  for (const LimitField& field : kLimitFields) {
    PyObject* value = PyLong_FromUnsignedLongLong(field.default_value);
    if (!value) return -1;
    int rc = PyObject_SetAttrString(reinterpret_cast<PyObject*>(state->safety_limits_type), field.constant, value);
    Py_DECREF(value);
    if (rc < 0) return -1;
  }
  if (add_unlimited(module, state->safety_limits_type) < 0) return -1;
  if (PyModule_AddType(module, state->safety_limits_type) < 0) return -1;

  struct Entry {
    PyTypeObject** slot;
    PyType_Spec* spec;
  };
  // Every read-only type is both stored in the state and exported under its short name. box and
  // the report getters find them through the state.
  const Entry entries[] = {
      {&state->object_id_type, &object_id_spec},       {&state->failure_type, &failure_spec},
      {&state->counts_type, &counts_spec},             {&state->check_counts_type, &check_counts_spec},
      {&state->document_type, &document_spec},         {&state->report_type, &report_spec},
  };
  for (const Entry& entry : entries) {
    if (add_type(module, entry.slot, entry.spec) < 0) return -1;
    if (PyModule_AddType(module, *entry.slot) < 0) return -1;
  }
  return PyModule_AddFunctions(module, module_functions);
}

// Lists every object the state owns. A field added to ModuleState must also be added here, or
// traverse and clear will not see it.
#define LORVEX_STATE_OBJECTS(X)                                                                            \
  X(validation_error) X(parse_error) X(safety_limit_error) X(profile_error) X(safety_limits_type) X(object_id_type) \
  X(failure_type) X(counts_type) X(check_counts_type) X(document_type) X(report_type)

// Visiting the state's objects lets the garbage collector see cycles such as module to type to
// module, created because each heap type holds its module.
int module_traverse(PyObject* module, visitproc visit, void* arg) {
  ModuleState* state = module_state(module);
  // With no state there is nothing to visit. module_clear returns early in the same way.
  if (!state) return 0;
#define LORVEX_VISIT(field) Py_VISIT(state->field);
  LORVEX_STATE_OBJECTS(LORVEX_VISIT)
#undef LORVEX_VISIT
  return 0;
}

// Py_CLEAR nulls each field, so a wrapper that outlives its module reaches box with a null type
// and gets SystemError "module state is gone".
int module_clear(PyObject* module) {
  ModuleState* state = module_state(module);
  if (!state) return 0;
#define LORVEX_CLEAR(field) Py_CLEAR(state->field);
  LORVEX_STATE_OBJECTS(LORVEX_CLEAR)
#undef LORVEX_CLEAR
  return 0;
}

// m_free receives the module as a void*. Freeing only releases the state's references, exactly as
// clearing does.
void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

// Per-interpreter GIL support and the free-threading flag are declared only when the Python
// headers define these slot macros.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
#ifdef Py_mod_multiple_interpreters
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

// m_methods is null because module_exec adds the functions through PyModule_AddFunctions.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_lorvex",
    "PDF/A and PDF/UA conformance validation.",
    sizeof(ModuleState),
    nullptr,
    module_slots,
    module_traverse,
    module_clear,
    module_free,
};

}  // namespace

// PyModuleDef_Init returns the definition for multi-phase initialization. The import system then
// creates the module and runs module_exec on it.
PyMODINIT_FUNC PyInit__lorvex(void) { return PyModuleDef_Init(&module_def); }
