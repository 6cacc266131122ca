#include "gui/tcl_call.h"

namespace qfu {
namespace {

Tcl_Encoding utf8_encoding() {
  static Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
  return encoding;
}

struct ObjRef {
  explicit ObjRef(Tcl_Obj* o) : obj(o) { Tcl_IncrRefCount(obj); }
  ~ObjRef() { Tcl_DecrRefCount(obj); }
  ObjRef(const ObjRef&) = delete;
  ObjRef& operator=(const ObjRef&) = delete;
  Tcl_Obj* obj;
};

}  // namespace

Tcl_Obj* tcl_string(std::string_view text) {
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(utf8_encoding(), text.data(), static_cast<int>(text.size()), &ds);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return obj;
}

std::string from_tcl(Tcl_Obj* value) {
  int length = 0;
  const char* utf = Tcl_GetStringFromObj(value, &length);
  Tcl_DString ds;
  Tcl_UtfToExternalDString(utf8_encoding(), utf, length, &ds);
  std::string out(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return out;
}

std::string tcl_eval(Tcl_Interp* interp, const std::vector<std::string>& words) {
  std::vector<Tcl_Obj*> objs;
  objs.reserve(words.size());
  for (const auto& w : words) {
    Tcl_Obj* o = tcl_string(w);
    Tcl_IncrRefCount(o);
    objs.push_back(o);
  }
  int code = Tcl_EvalObjv(interp, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
  std::string result = from_tcl(Tcl_GetObjResult(interp));
  if (code != TCL_OK) throw TclError(result);
  return result;
}

std::string tcl_list(const std::vector<std::string>& elements) {
  ObjRef list(Tcl_NewListObj(0, nullptr));
  for (const auto& e : elements) Tcl_ListObjAppendElement(nullptr, list.obj, tcl_string(e));
  return from_tcl(list.obj);
}

std::string tcl_global(Tcl_Interp* interp, const std::string& name) {
  Tcl_Obj* value = Tcl_GetVar2Ex(interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
  return value ? from_tcl(value) : std::string();
}

void set_tcl_global(Tcl_Interp* interp, const std::string& name, const std::string& value) {
  if (!Tcl_SetVar2Ex(interp, name.c_str(), nullptr, tcl_string(value), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw TclError(from_tcl(Tcl_GetObjResult(interp)));
}

}  // namespace qfu

namespace qfu {

std::vector<std::string> tcl_split(const std::string& list) {
  ObjRef value(tcl_string(list));
  int count = 0;
  Tcl_Obj** elements = nullptr;
  if (Tcl_ListObjGetElements(nullptr, value.obj, &count, &elements) != TCL_OK)
    throw TclError("not a list: " + list);
  std::vector<std::string> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) out.push_back(from_tcl(elements[i]));
  return out;
}

}  // namespace qfu
