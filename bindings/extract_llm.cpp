// Python bindings of the model path: classify_units, extract_claims and the
// settings and errors that go with them.
//
// The model settings are module attributes: LLM_URL and LLM_MODEL are set
// from the environment when the module loads, and, like the limits _TIMEOUT,
// _DEADLINE and _MAX_REPLY_BYTES (see set_model_limits), are read from the
// module at every call, so assigning them takes effect at once.
#include "extract_llm.hpp"

#include <Python.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "extract/claims.hpp"
#include "extract/classify.hpp"
#include "extract/errors.hpp"
#include "extract/extract.hpp"
#include "extract/url_mask.hpp"
#include "text/pattern.hpp"
#include "extract_llm_errors.hpp"
#include "extract_llm_testing.hpp"
#include "pystr.hpp"

namespace nb = nanobind;
using namespace vorlane;

namespace {

// Held for the life of the process (the module is never unloaded).
PyObject* g_module = nullptr;

// Bumped by cancel_model_requests(); a request started under an older value
// stops at its next look (within about 10 ms).
std::atomic<unsigned long long> g_cancel_epoch{0};

// The thread identity of the main thread, where signal handlers run.
unsigned long g_main_thread = 0;

nb::object module_attr(const char* name) {
  PyObject* v = PyObject_GetAttrString(g_module, name);
  if (!v) throw nb::python_error();
  return nb::steal(v);
}

double checked_seconds(PyObject* v, const char* what) {
  double t = PyFloat_AsDouble(v);
  if (t == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "%s must be a number of seconds, not %.200s", what, Py_TYPE(v)->tp_name);
    throw nb::python_error();
  }
  if (!(t > 0) || !std::isfinite(t)) {
    PyErr_Format(PyExc_ValueError, "%s must be a positive, finite number of seconds", what);
    throw nb::python_error();
  }
  return t;
}

std::size_t checked_bytes(PyObject* v, const char* what) {
  if (!PyLong_Check(v) || PyBool_Check(v)) {
    PyErr_Format(PyExc_TypeError, "%s must be an int (bytes), not %.200s", what, Py_TYPE(v)->tp_name);
    throw nb::python_error();
  }
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (n == -1 && PyErr_Occurred()) throw nb::python_error();
  if (overflow < 0 || (overflow == 0 && n < 1)) {
    PyErr_Format(PyExc_ValueError, "%s must be a positive number of bytes", what);
    throw nb::python_error();
  }
  if (overflow > 0 || static_cast<unsigned long long>(n) > SIZE_MAX) return SIZE_MAX;
  return static_cast<std::size_t>(n);
}

// The limits of a model request: module attributes, read at every call.
struct Limit {
  const char* attr;  // the module attribute
  const char* arg;   // the keyword of set_model_limits
  bool bytes;        // an int of bytes, else seconds
};
constexpr Limit LIMITS[] = {
    {"_TIMEOUT", "timeout", false},
    {"_DEADLINE", "deadline", false},
    {"_MAX_REPLY_BYTES", "max_reply_bytes", true},
};

// Checks `v` as a value of `limit` and returns it as a Python number.
nb::object checked_limit(const Limit& limit, PyObject* v, const char* what) {
  if (limit.bytes) return nb::steal(PyLong_FromSize_t(checked_bytes(v, what)));
  return nb::float_(checked_seconds(v, what));
}

bool on_main_thread() { return PyThread_get_thread_ident() == g_main_thread; }

// The settings in force now: LLM_URL, LLM_MODEL and the limits of the module.
extract::ModelSettings current_settings() {
  extract::ModelSettings s;
  std::string storage;
  nb::object url = module_attr("LLM_URL");
  s.url = std::string(py::text_arg(url.ptr(), "LLM_URL", storage));
  nb::object model = module_attr("LLM_MODEL");
  s.model = std::string(py::text_arg(model.ptr(), "LLM_MODEL", storage));
  s.timeout_s = checked_seconds(module_attr("_TIMEOUT").ptr(), "_TIMEOUT");
  s.deadline_s = checked_seconds(module_attr("_DEADLINE").ptr(), "_DEADLINE");
  s.max_reply_bytes = checked_bytes(module_attr("_MAX_REPLY_BYTES").ptr(), "_MAX_REPLY_BYTES");
  // Lets Ctrl-C end a long wait or a long reading of the reply: pending
  // signals are handled (in the main thread, the only one where handlers
  // run) while the call is in flight, and an exception raised by a handler
  // stops it.  cancel_model_requests() stops it in any thread.
  s.interrupted = [epoch = g_cancel_epoch.load(), main = on_main_thread()] {
    if (g_cancel_epoch.load(std::memory_order_relaxed) != epoch) return true;
    if (!main) return false;
    nb::gil_scoped_acquire acquire;
    return PyErr_CheckSignals() != 0;
  };
  return s;
}

// The value of an environment variable as the host's os.environ shows it
// (file-system decoding, undecodable bytes kept as surrogates).
nb::str env_text(const char* name, std::string_view fallback) {
  if (const char* v = std::getenv(name)) {
    PyObject* s = PyUnicode_DecodeFSDefault(v);
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
  }
  return py::to_str(fallback);
}

}  // namespace

std::vector<std::string> units_arg(nb::handle o) {
  PyObject* seq = PySequence_Fast(o.ptr(), "units must be a list of str");
  if (!seq) throw nb::python_error();
  nb::object guard = nb::steal(seq);
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  std::vector<std::string> units;
  units.reserve(static_cast<std::size_t>(n));
  std::string storage;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
    if (!PyUnicode_Check(item)) {
      PyErr_Format(PyExc_TypeError, "units[%zd] must be str, not %.200s", i, Py_TYPE(item)->tp_name);
      throw nb::python_error();
    }
    units.emplace_back(py::text_of(item, storage));
  }
  return units;
}

// The Claims as a list of {"text", "kind", "targets"} dicts: the keys and
// the kind names made once, every claim's dict filled in place.
static nb::list claims_list(const std::vector<extract::Claim>& claims) {
  static PyObject* const keys[3] = {PyUnicode_InternFromString("text"), PyUnicode_InternFromString("kind"),
                                    PyUnicode_InternFromString("targets")};
  static PyObject* const kinds[extract::KINDS.size()] = {
      PyUnicode_InternFromString(extract::KINDS[0].data()), PyUnicode_InternFromString(extract::KINDS[1].data()),
      PyUnicode_InternFromString(extract::KINDS[2].data()), PyUnicode_InternFromString(extract::KINDS[3].data()),
      PyUnicode_InternFromString(extract::KINDS[4].data())};
  for (PyObject* o : keys)
    if (!o) throw nb::python_error();
  for (PyObject* o : kinds)
    if (!o) throw nb::python_error();
  nb::list out = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(claims.size())));
  if (!out.is_valid()) throw nb::python_error();
  for (std::size_t i = 0; i < claims.size(); ++i) {
    const extract::Claim& c = claims[i];
    nb::object kind;
    for (std::size_t k = 0; k < extract::KINDS.size(); ++k)
      if (c.kind == extract::KINDS[k]) kind = nb::borrow(kinds[k]);
    if (!kind.is_valid()) kind = py::to_str(c.kind);
    nb::dict d;
    if (PyDict_SetItem(d.ptr(), keys[0], py::to_str(c.text).ptr()) < 0 ||
        PyDict_SetItem(d.ptr(), keys[1], kind.ptr()) < 0 ||
        PyDict_SetItem(d.ptr(), keys[2], py::to_list(c.targets).ptr()) < 0)
      throw nb::python_error();
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), d.release().ptr());
  }
  return out;
}

nb::list records_list(const std::vector<extract::UnitRecord>& recs) {
  nb::list out;
  for (const auto& r : recs) {
    nb::dict d;
    d["kind"] = py::to_str(r.kind);
    d["model_targets"] = py::to_list(r.model_targets);
    out.append(d);
  }
  return out;
}

void bind_llm(nb::module_& m) {
  g_module = m.ptr();
  Py_INCREF(g_module);
  {
    nb::object main = nb::module_::import_("threading").attr("main_thread")();
    g_main_thread = nb::cast<unsigned long>(main.attr("ident"));
  }
  bind_model_errors(m);

  m.attr("CLASSIFY_PROMPT") = py::to_str(extract::CLASSIFY_PROMPT);
  m.attr("LLM_URL") = env_text("VESKARD_LLM_URL", extract::DEFAULT_LLM_URL);
  m.attr("LLM_MODEL") = env_text("VESKARD_LLM_MODEL", extract::DEFAULT_LLM_MODEL);
  m.attr("_TIMEOUT") = nb::float_(extract::DEFAULT_TIMEOUT_S);
  m.attr("_DEADLINE") = nb::float_(extract::DEFAULT_DEADLINE_S);
  m.attr("_MAX_REPLY_BYTES") = nb::steal(PyLong_FromSize_t(extract::DEFAULT_MAX_REPLY_BYTES));

  m.def(
      "_set_timeout",
      [](nb::handle seconds) {
        double t = checked_seconds(seconds.ptr(), "seconds");
        nb::object old = module_attr("_TIMEOUT");
        nb::setattr(nb::handle(g_module), "_TIMEOUT", nb::float_(t));
        return old;
      },
      nb::arg("seconds"),
      "Sets the model request time-out (seconds; default 300) and returns the previous "
      "value.  Same as set_model_limits(timeout=seconds).");

  m.def(
      "set_model_limits",
      [](nb::handle timeout, nb::handle deadline, nb::handle max_reply_bytes) {
        const nb::handle given[] = {timeout, deadline, max_reply_bytes};
        // Check every value before changing any.
        nb::object value[3];
        for (int k = 0; k < 3; ++k)
          if (!given[k].is_none()) value[k] = checked_limit(LIMITS[k], given[k].ptr(), LIMITS[k].arg);
        nb::dict previous;
        for (int k = 0; k < 3; ++k) previous[LIMITS[k].arg] = module_attr(LIMITS[k].attr);
        for (int k = 0; k < 3; ++k)
          if (value[k].is_valid()) nb::setattr(nb::handle(g_module), LIMITS[k].attr, value[k]);
        return previous;
      },
      nb::arg("timeout").none() = nb::none(), nb::arg("deadline").none() = nb::none(),
      nb::arg("max_reply_bytes").none() = nb::none(),
      nb::sig("def set_model_limits(timeout: float | None = None, deadline: float | None = None, "
              "max_reply_bytes: int | None = None) -> dict[str, float | int]"),
      "Sets the limits of every later model request and returns the previous ones as a dict "
      "(so set_model_limits(**previous) restores them); None leaves a limit unchanged.  "
      "timeout: seconds of silence allowed while connecting, sending or waiting (default 300); "
      "deadline: seconds for the whole request, however steadily the reply comes (default 300); "
      "max_reply_bytes: largest reply body read (default 64 MiB).  Raises ValueError or "
      "TypeError, changing nothing, for a value that is not usable.");

  m.def(
      "masked_url",
      [](nb::handle url) {
        std::string storage;
        return py::to_str(extract::masked_url(py::text_arg(url.ptr(), "url", storage)));
      },
      nb::arg("url"), nb::sig("def masked_url(url: str) -> str"),
      "The URL as the model errors show it: the password of its user information as *** "
      "(http://user:***@host/...), user information without a password as *** entirely.");

  m.def(
      "cancel_model_requests",
      [] { g_cancel_epoch.fetch_add(1); },
      "Stops every model request in flight, in any thread, within about 10 ms: each raises "
      "KeyboardInterrupt in its own thread.  Requests started afterwards are not affected.");

  m.def(
      "classify_units",
      [](nb::handle units) {
        std::vector<std::string> us = units_arg(units);
        extract::ModelSettings settings = current_settings();
        std::vector<extract::UnitRecord> recs =
            released([&] { return extract::classify_units(us, settings); });
        return records_list(recs);
      },
      nb::arg("units").none(),
      nb::sig("def classify_units(units: collections.abc.Sequence[str]) -> list[vorlane_core.types.UnitRecord]"),
      "Classifies Units with the chat-completions model at LLM_URL (one request for all), "
      "merged with the word heuristics.  Returns one {\"kind\", \"model_targets\"} record "
      "per Unit, in order.");

  m.def(
      "extract_claims",
      [](nb::handle final, nb::handle use_llm) {
        std::string storage;
        std::string_view text = py::text_arg(final.ptr(), "final", storage);
        // Without the model the report is checked once (well-formed,
        // digits) for the whole extraction: the Units are cut from it.  The
        // model's answer is other text, checked on its own.  Without lone
        // surrogates the text is the host's own strict UTF-8, known good.
        std::optional<TrustScope> trust;
        if (storage.empty()) trust.emplace(text, TrustScope::WellFormed{});
        else trust.emplace(text);
        std::vector<std::string> units = released([&] { return extract::split_units(text); });
        if (units.empty()) return nb::list();
        int llm = PyObject_IsTrue(use_llm.ptr());
        if (llm < 0) throw nb::python_error();
        if (llm) trust.reset();
        extract::ModelSettings settings;
        if (llm) settings = current_settings();
        std::vector<extract::Claim> claims =
            released([&] { return extract::claims_from_units(units, llm != 0, settings); });
        return claims_list(claims);
      },
      nb::arg("final").none(), nb::arg("use_llm").none() = true,
      nb::sig("def extract_claims(final: str, use_llm: object = True) -> list[vorlane_core.types.Claim]"),
      "The Claims of a final report: one {\"text\", \"kind\", \"targets\"} mapping per Unit, "
      "in order.  With use_llm (only its truth value counts) the model classifies the Units.");

  bind_llm_testing(m);
}
