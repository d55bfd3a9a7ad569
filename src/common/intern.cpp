// The pool behind internText.
#include "common/intern.h"

#include <mutex>
#include <string>
#include <unordered_set>

namespace qvdev {

namespace {

// Never destroyed: pointers into it may still be held by users at exit.
struct Pool {
  std::mutex mutex;
  std::unordered_set<std::string> texts;  // node-based: an element never moves
};

Pool &pool() {
  static Pool *const instance = new Pool;
  return *instance;
}

}  // namespace

const char *internText(std::string_view text) {
  Pool &texts = pool();
  std::lock_guard<std::mutex> lock(texts.mutex);
  return texts.texts.emplace(text).first->c_str();
}

void lockInternPool() { pool().mutex.lock(); }

void unlockInternPool() { pool().mutex.unlock(); }

}  // namespace qvdev
