/*
 * Keeps one process-wide list of paths, oldest at the front, which is changed, searched and copied
 * under a single mutex.
 */
#include "agent/grants.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace q::agent {

namespace {

struct Grants {
  std::mutex mu;
  std::deque<std::string> paths;
};

Grants& grants() {
  static auto* g = new Grants();  // never destroyed: connection threads may outlive main
  return *g;
}

}  // namespace

void grant_read_path(std::string_view path) {
  auto& g = grants();
  std::lock_guard lk(g.mu);
  while (g.paths.size() >= kMaxReadGrants) g.paths.pop_front();
  // Trimming first leaves at most 63 entries, so the list never grows past 64. The view's bytes
  // are copied into an owned string.
  g.paths.emplace_back(path);
}

void revoke_read_path(std::string_view path) {
  auto& g = grants();
  std::lock_guard lk(g.mu);
  auto it = std::find(g.paths.begin(), g.paths.end(), path);
  if (it != g.paths.end()) g.paths.erase(it);
}

bool is_read_path_granted(std::string_view path) {
  auto& g = grants();
  std::lock_guard lk(g.mu);
  return std::find(g.paths.begin(), g.paths.end(), path) != g.paths.end();
}

std::vector<std::string> granted_read_paths() {
  auto& g = grants();
  std::lock_guard lk(g.mu);
  // The vector is built before the lock is released.
  return {g.paths.begin(), g.paths.end()};
}

}  // namespace q::agent
