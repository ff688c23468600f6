#include "run/archive_library.h"

#include <dlfcn.h>

namespace dialsift {

const char* const kArchiveLibraryName = DIALSIFT_ARCHIVE_SONAME;

namespace {

// The loader's last error, or `otherwise` when it has none to give.
std::string LoaderError(const char* otherwise) {
  const char* text = ::dlerror();
  return text != nullptr ? text : otherwise;
}

}  // namespace

ArchiveLibrary::ArchiveLibrary(const char* name) {
  // Local: the library's symbols must not stand in for anyone else's.
  handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    failure_ = LoaderError("cannot be loaded");
    return;
  }
  ::dlerror();
  // POSIX lets a function's address pass through dlsym's void*.
#define DIALSIFT_ARCHIVE_LOOKUP(symbol)                                         \
  if (failure_.empty()) {                                                       \
    void* const address = ::dlsym(handle_, #symbol);                            \
    if (address == nullptr) failure_ = LoaderError(#symbol " is missing");      \
    functions_.symbol = reinterpret_cast<decltype(functions_.symbol)>(address); \
  }
  DIALSIFT_ARCHIVE_FUNCTIONS(DIALSIFT_ARCHIVE_LOOKUP)
#undef DIALSIFT_ARCHIVE_LOOKUP
  if (!failure_.empty()) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

ArchiveLibrary::~ArchiveLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

const ArchiveLibrary& LoadedArchiveLibrary() {
  // Never closed: a list pool's thread may still be inside the library while the process
  // ends, and unloading it then would only cost time.
  static const ArchiveLibrary* const library = new ArchiveLibrary(kArchiveLibraryName);
  return *library;
}

}  // namespace dialsift
