// The definition of a device library symbol that this library hides: the
// next one in the dynamic linker's search order after this library.
#ifndef TAVRIX_TRACE_NEXT_DEFINITION_H
#define TAVRIX_TRACE_NEXT_DEFINITION_H

namespace tavrix_trace {

// The address of `symbol` after this library; ends the process with one
// line on standard error when there is none (the program does not link the
// device library).
void* next_definition(const char* symbol);

}  // namespace tavrix_trace

#endif
