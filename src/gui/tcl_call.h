#pragma once
// Calls into the Tcl interpreter as argument vectors: every word is passed as one value, so a
// path or message with blanks, braces or brackets is never read as script. GUI thread only.

#include <string>
#include <string_view>
#include <vector>

#include <tcl.h>

#include "platform/failure.h"

namespace qfu {

// A command that the interpreter refused; the text is the interpreter's error message.
class TclError : public Failure {
 public:
  using Failure::Failure;
};

// Runs one command at global level, each element of words one argument; returns its result.
// Throws TclError with the interpreter's message when the command fails.
std::string tcl_eval(Tcl_Interp* interp, const std::vector<std::string>& words);

// The interpreter's list notation of the given elements (for options that take a list or a
// command prefix, such as -values or -yscrollcommand).
std::string tcl_list(const std::vector<std::string>& elements);

// Converts between the program's UTF-8 text and the interpreter's string values.
Tcl_Obj* tcl_string(std::string_view text);
std::string from_tcl(Tcl_Obj* value);

// The global variable's value, or the empty text when it is not set.
std::string tcl_global(Tcl_Interp* interp, const std::string& name);
void set_tcl_global(Tcl_Interp* interp, const std::string& name, const std::string& value);

}  // namespace qfu

namespace qfu {
// The elements of a text in the interpreter's list notation. Throws TclError when it is not a list.
std::vector<std::string> tcl_split(const std::string& list);
}  // namespace qfu
