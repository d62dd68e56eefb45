// The request calls: data id ranges, call types, handles and the request hook's verdict.
#include <gtest/gtest.h>
#include <string.h>

#include "recording_hooks.h"

namespace {

// The values index kCallNames, so both lists must keep the same order.
enum Call { kNoWait, kSet, kWait, kCallBack, kHook };
const char* const kCallNames[] = {"NoWait", "Set", "Wait", "CallBack", "Hook"};

// Differs from the call types 0 to 4 that the calls write, so an untouched block can be told from
// a written one.
const INT16 kUntouched = 0x5A5A;  // CallType before the call
const INT16 kBad = GL_ERR_BAD_DATA_ID;
const INT16 kAsleep = GL_ERR_NOT_AWAKE;

// The expected handle after the call: still the earlier one (None and Kept), null, or the address
// of the request block.
enum Handle { kHandleNone, kHandleKept, kHandleNull, kHandleBlock };
enum CallBack { kCbKept, kCbNull };

// One request call with its setup and outcome. The rows probe both edges of each id range: 1 to 5
// for NoWait, 8 to 12 for Set, 15 to 18 for Wait and CallBack, 21 to 23 for Hook.
struct RequestCase {
  Call call;
  bool awake;
  INT16 data_id;
  bool with_callback;
  bool with_put_data;
  INT16 hook_result;
  // expected
  INT16 result;
  INT16 call_type;  // kUntouched when the block must come back unchanged
  bool hook_called;
  CallBack callback;
  Handle handle;  // kHandleNone for the calls that take no handle
};

// Serves only as a non-null address; the recording hook does not invoke it.
void SomeCallBack(INT16, MEM_PTR, INT16, GPS_REQ_DATA*) {}

// clang-format off
const RequestCase kCases[] = {
    // call      awake  id  cb     put    hook  result  type        called cb       handle
    {kNoWait,   true,   0, false, false,   0,  kBad,   kUntouched, false, kCbKept, kHandleNone},
    {kNoWait,   true,   1, false, false,   0,     0,            0, true,  kCbKept, kHandleNone},
    {kNoWait,   true,   5, true,  true,    0,     0,            0, true,  kCbKept, kHandleNone},
    {kNoWait,   true,   6, false, false,   0,  kBad,   kUntouched, false, kCbKept, kHandleNone},
    {kNoWait,   true,  -1, false, false,   0,  kBad,   kUntouched, false, kCbKept, kHandleNone},
    {kNoWait,   false,  3, false, false,   0,     0,            0, true,  kCbKept, kHandleNone},
    {kNoWait,   true,   3, false, false,  -7,    -7,            0, true,  kCbKept, kHandleNone},
    {kSet,      true,   7, true,  true,    0,  kBad,   kUntouched, false, kCbKept, kHandleNone},
    {kSet,      true,   8, false, false,   0,     0,            1, true,  kCbKept, kHandleNone},
    {kSet,      true,  10, false, true,    0,     0,            2, true,  kCbKept, kHandleNone},
    {kSet,      true,  11, true,  false,   0,     0,            3, true,  kCbKept, kHandleNone},
    {kSet,      true,  12, true,  true,    0,     0,            3, true,  kCbKept, kHandleNone},
    {kSet,      true,  13, false, false,   0,  kBad,   kUntouched, false, kCbKept, kHandleNone},
    {kSet,      false,  9, false, true,    0,     0,            2, true,  kCbKept, kHandleNone},
    {kSet,      true,   9, false, false,   5,     5,            1, true,  kCbKept, kHandleNone},
    {kWait,     false, 15, true,  false,   0, kAsleep, kUntouched, false, kCbKept, kHandleNone},
    {kWait,     false, 99, true,  false,   0, kAsleep, kUntouched, false, kCbKept, kHandleNone},
    {kWait,     true,  14, true,  false,   0,  kBad,   kUntouched, false, kCbNull, kHandleNone},
    {kWait,     true,  15, true,  true,    0,     0,            2, true,  kCbNull, kHandleNone},
    {kWait,     true,  18, false, false,   0,     0,            2, true,  kCbNull, kHandleNone},
    {kWait,     true,  19, true,  false,   0,  kBad,   kUntouched, false, kCbNull, kHandleNone},
    {kWait,     true,  16, true,  false,  -5,    -5,            2, true,  kCbNull, kHandleNone},
    {kCallBack, false, 15, true,  false,   0, kAsleep, kUntouched, false, kCbKept, kHandleNull},
    {kCallBack, true,  14, true,  false,   0,  kBad,   kUntouched, false, kCbKept, kHandleNull},
    {kCallBack, true,  15, true,  false,   0,     0,            3, true,  kCbKept, kHandleBlock},
    {kCallBack, true,  18, false, true,    0,     0,            3, true,  kCbKept, kHandleBlock},
    {kCallBack, true,  19, true,  false,   0,  kBad,   kUntouched, false, kCbKept, kHandleNull},
    {kCallBack, true,  17, true,  false,  -9,    -9,            3, true,  kCbKept, kHandleNull},
    {kHook,     false, 21, false, false,   0, kAsleep, kUntouched, false, kCbKept, kHandleKept},
    {kHook,     true,  20, false, false,   0,  kBad,   kUntouched, false, kCbKept, kHandleKept},
    {kHook,     true,  21, false, false,   0,     0,            4, true,  kCbKept, kHandleBlock},
    {kHook,     true,  23, true,  true,    0,     0,            4, true,  kCbKept, kHandleBlock},
    {kHook,     true,  24, false, false,   0,  kBad,   kUntouched, false, kCbKept, kHandleKept},
    {kHook,     true,  22, false, false,  -2,    -2,            4, true,  kCbKept, kHandleKept},
};
// clang-format on

class Request : public ::testing::TestWithParam<RequestCase> {};

// NoWait and Set work asleep, while the other three answer kAsleep before looking at the id, as
// Wait with id 99 shows. For Set the type follows the block: 3 with a callback, even if put data
// is there too, 2 with put data alone, 1 with neither. The hook's verdict comes back as the
// result, and CallType stays written even when it refuses. A refused CallBack request nulls the
// handle, a refused Hook request leaves it.
TEST_P(Request, Call) {
  const RequestCase& c = GetParam();
  ResetLibrary();
  if (!c.awake) {
    glSensorSleep();
  }
  // Must follow ResetLibrary, which puts request_result back to 0.
  hooks.request_result = c.hook_result;

  static int put_data;
  GPS_REQ_DATA block;
  memset(&block, 0xC3, sizeof block);  // every field the library must leave alone is noise
  block.CallType = kUntouched;
  block.DataId = c.data_id;
  block.CallBackFuncPtr = c.with_callback ? SomeCallBack : nullptr;
  block.PutDataPtr = c.with_put_data ? &put_data : nullptr;
  GPS_REQ_DATA expected;
  // Copied with memcpy so that padding bytes match as well, which the memcmp below depends on.
  memcpy(&expected, &block, sizeof block);

  GPS_REQ_DATA previous;
  // Starts as an address that is neither null nor the block, so the three possible outcomes can be
  // told apart. The contents of previous are never read.
  GPS_REQ_HANDLE handle = &previous;
  INT16 result = 0;
  switch (c.call) {
    case kNoWait:
      result = glDataNoWait(&block);
      break;
    case kSet:
      result = glDataSet(&block);
      break;
    case kWait:
      result = glDataWait(&block);
      break;
    case kCallBack:
      result = glDataCallBack(&block, &handle);
      break;
    case kHook:
      result = glDataHook(&block, &handle);
      break;
  }

  EXPECT_EQ(result, c.result);
  expected.CallType = c.call_type;
  if (c.callback == kCbNull) {
    expected.CallBackFuncPtr = nullptr;
  }
  EXPECT_EQ(block.CallType, c.call_type);
  EXPECT_EQ(block.CallBackFuncPtr, expected.CallBackFuncPtr);
  // Covers the whole block, so a write to any other field fails here even though the two checks
  // above pass.
  EXPECT_EQ(memcmp(&block, &expected, sizeof block), 0) << "a field the call must not write";

  if (c.hook_called) {
    // A one-element list, so a second call of the hook would fail as well as a wrong id.
    EXPECT_EQ(hooks.request_ids, std::vector<INT16>{c.data_id});
    EXPECT_EQ(hooks.request_blocks, std::vector<GPS_REQ_DATA*>{&block});
  } else {
    // The hook records id and block together, so an empty id list is enough to show it did not
    // run.
    EXPECT_TRUE(hooks.request_ids.empty());
  }

  switch (c.handle) {
    case kHandleNone:
    case kHandleKept:
      EXPECT_EQ(handle, &previous);
      break;
    case kHandleNull:
      EXPECT_EQ(handle, nullptr);
      break;
    case kHandleBlock:
      EXPECT_EQ(handle, &block);
      break;
  }
}

// Spells the sign out because a GoogleTest name cannot hold a minus: an awake NoWait with id -1
// becomes NoWait_awake_idminus1. A nonzero hook result adds _refused, whatever its sign, as for
// Set with id 9 and result 5.
std::string CaseName(const RequestCase& c) {
  std::string id = c.data_id < 0 ? "minus" + std::to_string(-c.data_id) : std::to_string(c.data_id);
  std::string name =
      std::string(kCallNames[c.call]) + "_" + (c.awake ? "awake" : "asleep") + "_id" + id;
  if (c.hook_result != 0) {
    name += "_refused";
  }
  return name;
}

void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << CaseName(c);
}

INSTANTIATE_TEST_SUITE_P(Calls, Request, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RequestCase>& info) {
                           // The index keeps names unique, since CaseName leaves out the callback
                           // and put-data flags. The fifth row becomes 4_NoWait_awake_idminus1.
                           return std::to_string(info.index) + "_" + CaseName(info.param);
                         });

TEST(Request, DeRegisterPassesTheHandleAndReturnsTheHooksAnswer) {
  GPS_REQ_DATA block = {};
  GPS_REQ_DATA other = {};
  // Deregistering has to reach the hook in both states, unlike the calls that are refused asleep.
  for (bool awake : {true, false}) {
    SCOPED_TRACE(awake ? "awake" : "asleep");
    ResetLibrary();
    if (!awake) {
      glSensorSleep();
    }
    // The reset left remove_result null, so this null is the hook's answer; the second call, with
    // other set, shows that the answer is passed through and not fixed.
    EXPECT_EQ(glDeRegister(&block), nullptr);
    hooks.remove_result = &other;
    EXPECT_EQ(glDeRegister(&block), &other);
    EXPECT_EQ(hooks.removed, (std::vector<GPS_REQ_DATA*>{&block, &block}));
  }
}

}  // namespace
