// The owner behind every handle class: whatever is done with it, each handle
// it was given is freed exactly once, and never one it gave up.
#include "platform/scoped_handle.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/privilege.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/service_manager.h"

namespace brivel::platform {
namespace {

// Handles are small numbers; 0 is none, as for a token. Frees are recorded.
struct RecordingTraits {
  using Handle = int;
  static Handle InvalidValue() { return 0; }
  static void Free(Handle handle) { Freed().push_back(handle); }
  static std::vector<int>& Freed() {
    static std::vector<int> freed;
    return freed;
  }
};
using Owner = ScopedHandle<RecordingTraits>;
using Frees = std::vector<int>;

Frees Freed() { return RecordingTraits::Freed(); }

struct Case {
  const char* name;
  void (*run)();  // checks what it must on the way; its owners end at its end
  Frees freed;    // every Free, in order, once the owners are gone
};

const Case kCases[] = {
    {"the destructor frees", [] { Owner a(1); }, {1}},
    {"nothing held, nothing freed", [] { Owner a; EXPECT_FALSE(a.is_valid()); }, {}},
    {"a move carries the handle",
     [] {
       Owner a(1);
       Owner b(std::move(a));
       EXPECT_FALSE(a.is_valid());
       EXPECT_EQ(b.get(), 1);
     },
     {1}},
    {"a move assignment frees what the target held",
     [] {
       Owner a(1);
       Owner b(2);
       b = std::move(a);
       EXPECT_EQ(Freed(), Frees{2});
       EXPECT_EQ(b.get(), 1);
       EXPECT_FALSE(a.is_valid());
     },
     {2, 1}},
    {"a move to itself keeps the handle",
     [] {
       Owner a(1);
       Owner& same = a;
       a = std::move(same);
       EXPECT_EQ(a.get(), 1);
       EXPECT_EQ(Freed(), Frees{});
     },
     {1}},
    {"a moved-from owner can hold another",
     [] {
       Owner b(1);
       {
         Owner a(2);
         b = std::move(a);
         a.reset(3);
       }
       EXPECT_EQ(Freed(), (Frees{1, 3}));
     },
     {1, 3, 2}},
    {"release gives the handle up unfreed",
     [] {
       Owner a(1);
       EXPECT_EQ(a.release(), 1);
       EXPECT_FALSE(a.is_valid());
       EXPECT_EQ(a.release(), 0);
     },
     {}},
    {"reset frees the old handle at once and holds the new",
     [] {
       Owner a(1);
       a.reset(2);
       EXPECT_EQ(Freed(), Frees{1});
       EXPECT_EQ(a.get(), 2);
     },
     {1, 2}},
    {"reset to nothing frees once",
     [] {
       Owner a(1);
       a.reset();
       a.reset();
       EXPECT_FALSE(a.is_valid());
     },
     {1}},
    {"reset to the handle held keeps it",
     [] {
       Owner a(1);
       a.reset(a.get());
       EXPECT_EQ(Freed(), Frees{});
       EXPECT_EQ(a.get(), 1);
     },
     {1}},
};

TEST(ScopedHandle, EveryHandleIsFreedExactlyOnce) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingTraits::Freed().clear();
    c.run();
    EXPECT_EQ(Freed(), c.freed);
  }
}

// The handle classes built on it move and never copy.
template <class T>
constexpr bool kMoveOnly = std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T> &&
                           !std::is_copy_constructible_v<T> && !std::is_copy_assignable_v<T>;
static_assert(kMoveOnly<Owner>);
static_assert(kMoveOnly<File>);
static_assert(kMoveOnly<FileLock>);
static_assert(kMoveOnly<SerialDevice>);
static_assert(kMoveOnly<ProcessToken>);
static_assert(kMoveOnly<RegistryKey>);
static_assert(kMoveOnly<DynamicLibrary>);
static_assert(kMoveOnly<ServiceHandle>);

}  // namespace
}  // namespace brivel::platform
