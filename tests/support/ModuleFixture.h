// Loads the real module once per test suite and gives each test a fresh host.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "host/Host.h"
#include "plugin/frame/TargaGlobals.h"
#if defined(_WIN32)
#include "support/DialogFrontEnd.h"
#endif

namespace tgatest {

class ModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    module_ = tgahost::Module::Load(TARGA_MODULE_PATH, &error).release();
    ASSERT_NE(module_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(module_, nullptr);
    handlesBefore_ = tgahost::Host::liveHandles();
    host_ = std::make_unique<tgahost::Host>(*module_);
#if defined(_WIN32)
    // Real dialogs would wait for a person: any a test does not script is
    // cancelled by the driver.
    Win32SetScript(nullptr, 0);
    Win32UseFrontEnd(kWin32Script);
#endif
  }
  void TearDown() override {
#if defined(_WIN32)
    Win32UseFrontEnd(kWin32Auto);
#endif
    host_.reset();
    EXPECT_EQ(tgahost::Host::liveHandles(), handlesBefore_) << "a handle was left behind";
  }
  TargaGlobals* Globals() {
    if (host_->dataSlot() == 0) return nullptr;
    return static_cast<TargaGlobals*>(*reinterpret_cast<Handle>(host_->dataSlot()));
  }
  tgahost::Host& host() { return *host_; }

  static tgahost::Module* module_;
  std::unique_ptr<tgahost::Host> host_;
  int handlesBefore_ = 0;
};

inline tgahost::Module* ModuleTest::module_ = nullptr;

}  // namespace tgatest
