// The entry point and the dispatcher, through the loaded module.
#include <cstring>

#include "support/ModuleFixture.h"

namespace {

using tgatest::ModuleTest;

// Adds nothing to ModuleTest but the suite name. GoogleTest builds a fresh fixture for each
// TEST_F, so state carries over between calls inside one test, not from one test to the next.
class FrameTest : public ModuleTest {};

// The rows run in order against one host and one record, so whatever a call leaves behind is there
// for the rows after it.
TEST_F(FrameTest, SelectorTable) {
  struct Case {
    int16_t selector;
    int16_t result;
  };
  // With an empty record: options start refuses image mode 0, the estimate and
  // write start refuse a save without document info; write continue has no
  // batch and write finish nothing to close.
  const Case cases[] = {
      {1, ResultOk},
      {5, ResultOk},
      {7, ResultOk},
      {8, ResultOk},
      {9, ResultOk},
      {11, ResultOk},
      {13, ResultOk},
      {19, ResultOk},
      {17, ResultBadParameters},
      {20, ResultBadParameters},
      {-1, ResultBadParameters},
      {INT16_MIN, ResultBadParameters},
      {6, ResultBadParameters},
      {10, ResultBadParameters},
      {14, ResultBadParameters},
      {15, ResultOk},
      {16, ResultOk},
      {12, ResultBadParameters},
  };
  // 12345 is in the result before the call and is no row's expected value, so a selector that left
  // the result alone would fail its row.
  for (const Case& c : cases) EXPECT_EQ(host().Call(c.selector, 12345), c.result) << c.selector;
}

TEST_F(FrameTest, PrepareStepsClearTheirFields) {
  HostFormatRecord& r = host().record();
  uint8_t someBuffer = 0;
  for (int16_t selector : {1, 5}) {
    // A nonzero start value shows that the zero afterwards was written by the call.
    r.memoryRequest = 99;
    EXPECT_EQ(host().Call(selector), ResultOk);
    EXPECT_EQ(r.memoryRequest, 0u);
  }
  // These two selectors must also drop the pixel pointer, which the loop above doesn't check.
  for (int16_t selector : {9, 13}) {
    r.memoryRequest = 99;
    r.pixelData = &someBuffer;
    EXPECT_EQ(host().Call(selector), ResultOk);
    EXPECT_EQ(r.memoryRequest, 0u);
    EXPECT_EQ(r.pixelData, nullptr);
  }
  r.pixelData = &someBuffer;
  EXPECT_EQ(host().Call(SelectorEstimateContinue), ResultOk);
  EXPECT_EQ(r.pixelData, nullptr);
}

TEST_F(FrameTest, PropertyQueryAnswersFrot) {
  HostFormatRecord& r = host().record();
  r.propertyKey = 0x66726F74;  // 'frot'
  EXPECT_EQ(host().Call(SelectorPropertyQuery), ResultOk);
  EXPECT_EQ(r.propertyValue, 4u);
  r.propertyKey = 0x6B696E64;  // 'kind'
  // Seeding 7 shows that an unknown key writes 0 and still reports success, rather than leaving
  // the old value.
  r.propertyValue = 7;
  EXPECT_EQ(host().Call(SelectorPropertyQuery), ResultOk);
  EXPECT_EQ(r.propertyValue, 0u);
}

TEST_F(FrameTest, AboutWithAnEmptySlotMakesNoGlobalsAndLeavesTheResult) {
  // The count is compared with its value before the call, so handles asked for earlier don't
  // matter.
  const int asked = host().handlesAsked;
  EXPECT_EQ(host().Call(SelectorAbout, 4321), 4321);
  EXPECT_EQ(host().dataSlot(), 0);
  EXPECT_EQ(host().handlesAsked, asked);
  // The dialog bracket still ran around it.
  ASSERT_EQ(host().suiteCalls.size(), 2u);
  EXPECT_TRUE(host().suiteCalls[0].acquire);
  EXPECT_FALSE(host().suiteCalls[1].acquire);
}

TEST_F(FrameTest, AboutWithGlobalsGoesThroughTheDispatcher) {
  // Read prepare fills the data slot. About then replaces the preset 4321 with ResultOk, where an
  // empty slot would leave it.
  ASSERT_EQ(host().Call(SelectorReadPrepare), ResultOk);
  ASSERT_NE(host().dataSlot(), 0);
  EXPECT_EQ(host().Call(SelectorAbout, 4321), ResultOk);
}

TEST_F(FrameTest, DialogBracketOnlyForAboutAndOptionsStart) {
  ASSERT_EQ(host().Call(SelectorReadPrepare), ResultOk);
  EXPECT_TRUE(host().suiteCalls.empty());
  // The result is ignored: with image mode 0 options start refuses, and the suite must be released
  // even so.
  host().Call(SelectorOptionsStart);
  ASSERT_EQ(host().suiteCalls.size(), 2u);
  EXPECT_EQ(host().suiteCalls[0].name, "QVL Dialog Suite");
  EXPECT_TRUE(host().suiteCalls[0].acquire);
  EXPECT_FALSE(host().suiteCalls[1].acquire);
}

TEST_F(FrameTest, DialogsUnavailableLeavesGlobalsUntouched) {
  ASSERT_EQ(host().Call(SelectorReadPrepare), ResultOk);
  TargaGlobals before;
  // The whole block is compared, its result field included, so the failure code may reach the
  // host's result but not the globals.
  std::memcpy(&before, Globals(), sizeof before);
  host().faults.failExpressDialogs = true;
  EXPECT_EQ(host().Call(SelectorOptionsStart), ResultDialogsUnavailable);
  EXPECT_EQ(std::memcmp(&before, Globals(), sizeof before), 0);
  EXPECT_EQ(host().Call(SelectorAbout, 1), ResultDialogsUnavailable);
  // No release follows a failed set-up.
  for (const auto& call : host().suiteCalls) EXPECT_TRUE(call.acquire);
}

TEST_F(FrameTest, NoMemoryForGlobalsThenTheNextCallRetries) {
  // Requests count from one: with 3 handles asked so far, the 4th fails. The fault stays set, yet
  // the retry succeeds because it is the 5th.
  host().faults.failHandleAt = host().handlesAsked + 1;
  EXPECT_EQ(host().Call(SelectorReadPrepare), ResultMemoryFull);
  EXPECT_EQ(host().dataSlot(), 0);
  EXPECT_EQ(host().Call(SelectorReadPrepare), ResultOk);
  ASSERT_NE(Globals(), nullptr);
  EXPECT_EQ(std::string(Globals()->signature, 16), "TRUEVISION-XFILE");
}

TEST_F(FrameTest, GlobalsSurviveFromCallToCall) {
  ASSERT_EQ(host().Call(SelectorReadPrepare), ResultOk);
  TargaGlobals* g = Globals();
  // The first two fields must keep their values across the call; the next two get wrong ones that
  // it must replace.
  g->fileRowBytes = 777;
  g->rowsPerBatch = 12;
  g->result = -1;
  g->host = nullptr;
  EXPECT_EQ(host().Call(19), ResultOk);
  g = Globals();
  EXPECT_EQ(g->fileRowBytes, 777u);
  EXPECT_EQ(g->rowsPerBatch, 12);
  EXPECT_EQ(g->result, ResultOk) << "reset by every call";
  EXPECT_EQ(g->host, &host().record()) << "set by every call";
}

}  // namespace
