#include "main/dispatch.h"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "core/folder_lock.h"
#include "core/pool.h"
#include "main/command_args.h"
#include "main/command_table.h"

namespace ov {
namespace {

// Makes sure the page's pending call is answered at most once, whatever a body does.
Resolver once(Resolver resolve) {
  auto used = std::make_shared<std::atomic<bool>>(false);
  return [used, resolve = std::move(resolve)](JsonResult answer) {
    if (!used->exchange(true)) resolve(std::move(answer));
  };
}

// A synchronous body runs on the window's thread, where nothing may escape; its failure
// inside (a poisoned lock, a broken invariant) becomes the call's error text.
std::string failure_text(const CommandSpec& spec) {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "command " + std::string(spec.name) + " failed unexpectedly";
  }
}

void run_sync(AppState& state, const CommandSpec& spec, const Json& args, const Resolver& resolve) {
  // The window's thread waits for another writer of a folder (a second launcher) only briefly
  // in all, however many writes the command makes; past that each write goes on without it.
  const LockWaitBudget waits(kWindowThreadLockWait);
  try {
    if (spec.deferred != nullptr) {
      spec.deferred(state, args, resolve);
    } else {
      resolve(spec.body(state, args));
    }
  } catch (...) {
    resolve(fail(failure_text(spec)));
  }
}

void run_async(AppState& state, const CommandSpec& spec, Json args, Resolver resolve) {
  CommandBody body = spec.body;
  const bool null_when_failed = spec.null_when_job_failed;
  state.pool().spawn_task([&state, body, args = std::move(args)]() { return body(state, args); },
                          [null_when_failed, resolve = std::move(resolve)](JsonResult answer) {
                            // Such a body has no error exit of its own, so a failure is the job's.
                            if (null_when_failed && !answer.ok()) answer = Json(nullptr);
                            resolve(std::move(answer));
                          });
}

}  // namespace

bool dispatch_page_command(AppState& state, Invocation& call) {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;

  Resolver resolve = once(std::move(call.resolve));
  JsonResult args = read_command_args(*spec, call.payload, call.bytes_payload);
  if (!args.ok()) {
    resolve(std::move(args));
    return true;
  }
  if (spec->kind == CommandKind::Sync) {
    run_sync(state, *spec, args.value(), resolve);
  } else {
    run_async(state, *spec, std::move(args).value(), std::move(resolve));
  }
  return true;
}

void dispatch(AppState& state, Invocation call) {
  if (dispatch_page_command(state, call)) return;
  if (call.resolve) call.resolve(fail("Command " + call.name + " not found"));
}

}  // namespace ov
