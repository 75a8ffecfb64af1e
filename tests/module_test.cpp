// Modules: loading the filter's shared object (LibMain at load, WEP at the last free,
// uses counted), the ways a load fails, exports by name and ordinal, in-process
// definitions, and resources found, loaded and sized.
#include <gtest/gtest.h>
#include <testing.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a module definition from static tables and callbacks, loads it in process and checks what
// the module calls report about it. The callbacks record their runs in g_calls, which SetUp
// resets, so the counts a test reads are its own. TearDown expects no live objects, so a test has
// to free each instance it loads, once per successful load. The last test loads the shared object
// at PCX_MODULE_PATH instead and, as that cannot reach g_calls, judges its start and end by a
// window class.
int DoNothing() {
  return 0;
}
int AlsoNothing() {
  return 1;
}

struct Calls {
  HINSTANCE libMainInstance = 0;
  int libMains = 0;
  int weps = 0;
  // What TestLibMain returns: 1 lets the load succeed, 0 makes it fail.
  int libMainResult = 1;
};
Calls g_calls;

int TestLibMain(HINSTANCE instance, WORD, WORD, LPSTR cmdLine) {
  g_calls.libMainInstance = instance;
  ++g_calls.libMains;
  EXPECT_STREQ(cmdLine, "");
  return g_calls.libMainResult;
}

int TestWep(int exitType) {
  EXPECT_EQ(exitType, 0);
  ++g_calls.weps;
  return 1;
}

const MODULEEXPORT kExports[] = {
    {"FIRSTEXPORT", 1, DoNothing, FALSE},
    {"Second", 2, AlsoNothing, TRUE},
};

const BYTE kTemplateBytes[] = {1, 2, 3, 4, 5};
const BYTE kNumberedBytes[] = {9, 8, 7};

// The last entry declares 2 of the array's 3 bytes, so a reported size of 2 must come from this
// table.
const MODULERESOURCE kResources[] = {
    {MAKEINTRESOURCE(RT_DIALOG), "SOMEDIALOG", kTemplateBytes, sizeof kTemplateBytes},
    {MAKEINTRESOURCE(RT_RCDATA), MAKEINTRESOURCE(5), kNumberedBytes, sizeof kNumberedBytes},
    {"CUSTOM", "NAMED", kNumberedBytes, 2},
};

// The 2 and 3 are the lengths of kExports and kResources; change them together with the arrays.
const MODULEDEFINITION kDefinition = {
    "TESTMOD", "test module", TestLibMain, TestWep, kExports, 2, kResources, 3,
};

class ModuleTest : public testing::Test {
 protected:
  void SetUp() override { g_calls = Calls{}; }
  void TearDown() override {
    Win16ResetFaults();
    Win16LiveCounts live = Win16GetLiveCounts();
    EXPECT_EQ(live.total(), 0) << Win16DescribeLiveCounts(live);
  }
};

TEST_F(ModuleTest, InProcessDefinitionRunsLibMainAndWep) {
  HINSTANCE instance = Win16LoadModuleDefinition(&kDefinition);
  // Values below 32 are load errors, not handles, so nothing after this line would make sense with
  // one.
  ASSERT_GE(instance, 32);
  EXPECT_EQ(g_calls.libMainInstance, instance);
  EXPECT_EQ(Win16GetLiveCounts().modules, 1);
  EXPECT_EQ(Win16GetModuleDefinition(instance), &kDefinition);
  // Exactly enough for the 7 letters of TESTMOD and the terminator, which the returned length
  // leaves out.
  char name[8];
  EXPECT_EQ(GetModuleFileName(instance, name, sizeof name), 7);
  EXPECT_STREQ(name, "TESTMOD");
  FreeLibrary(instance);
  EXPECT_EQ(g_calls.weps, 1);
  EXPECT_EQ(Win16GetModuleDefinition(instance), nullptr);
  FreeLibrary(instance);
  EXPECT_EQ(g_calls.weps, 1) << "a stale handle is refused";
}

TEST_F(ModuleTest, LoadsFailWithTheirErrorValues) {
  g_calls.libMainResult = 0;
  EXPECT_EQ(Win16LoadModuleDefinition(&kDefinition), 14) << "LibMain failed";
  EXPECT_EQ(g_calls.weps, 0);
  g_calls.libMainResult = 1;
  // The failure strikes before LibMain runs: libMains is still 1, from the load above that LibMain
  // itself refused.
  Win16FailAllocation(1);
  EXPECT_EQ(Win16LoadModuleDefinition(&kDefinition), 0) << "out of memory";
  EXPECT_EQ(g_calls.libMains, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadLibrary("/no/such/module.so"), 2);
  EXPECT_EQ(LoadLibrary(PCX_SOURCE_DIR "/CMakeLists.txt"), 11) << "not a shared object";
  // Swaps the last path component, so the module path must contain a slash and libwin16.so must
  // lie in the same directory.
  std::string platform = std::string(PCX_MODULE_PATH);
  platform = platform.substr(0, platform.rfind('/')) + "/libwin16.so";
  EXPECT_EQ(LoadLibrary(platform.c_str()), 11) << "a shared object that registers no module";
  testing::internal::GetCapturedStderr();
}

TEST_F(ModuleTest, ExportsAreFoundByOrdinalThenExactThenCaseBlindName) {
  HINSTANCE instance = Win16LoadModuleDefinition(&kDefinition);
  struct Case {
    LPCSTR name;
    FARPROC proc;
  };
  const Case cases[] = {
      {MAKEINTRESOURCE(1), DoNothing},
      {MAKEINTRESOURCE(2), AlsoNothing},
      {MAKEINTRESOURCE(3), nullptr},
      {"FIRSTEXPORT", DoNothing},
      {"firstExport", DoNothing},
      {"SECOND", AlsoNothing},
      {"THIRD", nullptr},
  };
  for (const Case& c : cases) {
    // An ordinal is a small number stored in the pointer, so it is printed as a number; reading it
    // as a string would dereference a bad address.
    SCOPED_TRACE(IS_INTRESOURCE(c.name) ? std::to_string(LOWORD(c.name)) : c.name);
    EXPECT_EQ(GetProcAddress(instance, c.name), c.proc);
  }
  EXPECT_EQ(GetProcAddress(0, "FIRSTEXPORT"), nullptr);
  FreeLibrary(instance);
}

TEST_F(ModuleTest, ResourcesAreFoundByTypeAndCaseBlindNameOrId) {
  HINSTANCE instance = Win16LoadModuleDefinition(&kDefinition);
  struct Case {
    LPCSTR name;
    LPCSTR type;
    DWORD size;
  };
  // A size of 0 marks a resource that must not be found. "#5" is the string form of the id 5, so
  // both rows give 3 bytes.
  const Case cases[] = {
      {"SomeDialog", MAKEINTRESOURCE(RT_DIALOG), 5},
      {"somedialog", MAKEINTRESOURCE(RT_DIALOG), 5},
      {"SOMEDIALOG", MAKEINTRESOURCE(RT_RCDATA), 0},
      {MAKEINTRESOURCE(5), MAKEINTRESOURCE(RT_RCDATA), 3},
      {"#5", MAKEINTRESOURCE(RT_RCDATA), 3},
      {"#6", MAKEINTRESOURCE(RT_RCDATA), 0},
      {"named", "custom", 2},
      {"named", MAKEINTRESOURCE(RT_RCDATA), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(IS_INTRESOURCE(c.name) ? std::to_string(LOWORD(c.name)) : c.name);
    HRSRC found = FindResource(instance, c.name, c.type);
    EXPECT_EQ(found != 0, c.size != 0);
    EXPECT_EQ(SizeofResource(instance, found), c.size);
  }
  EXPECT_EQ(FindResource(instance + 1, "SOMEDIALOG", MAKEINTRESOURCE(RT_DIALOG)), 0);
  HRSRC dialog = FindResource(instance, "SOMEDIALOG", MAKEINTRESOURCE(RT_DIALOG));
  HGLOBAL loaded = LoadResource(instance, dialog);
  ASSERT_NE(loaded, 0);
  const BYTE* bytes = static_cast<const BYTE*>(LockResource(loaded));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, kTemplateBytes, sizeof kTemplateBytes), 0);
  GlobalUnlock(loaded);
  // FreeResource returns FALSE on success.
  EXPECT_FALSE(FreeResource(loaded));
  // The handle found earlier is still good, so only the load can fail here, and it leaves no block
  // to free.
  Win16FailAllocation(1);
  EXPECT_EQ(LoadResource(instance, dialog), 0);
  FreeLibrary(instance);
}

TEST_F(ModuleTest, IconsAndCursors) {
  HINSTANCE instance = Win16LoadModuleDefinition(&kDefinition);
  EXPECT_NE(LoadCursor(0, IDC_ARROW), 0);
  EXPECT_NE(LoadIcon(0, IDI_APPLICATION), 0);
  // Repeated loads share one handle.
  EXPECT_EQ(LoadCursor(0, IDC_ARROW), LoadCursor(0, IDC_ARROW));
  EXPECT_EQ(LoadIcon(0, "ARROW"), 0);
  EXPECT_EQ(LoadIcon(instance, "NOSUCHICON"), 0);
  FreeLibrary(instance);
}

TEST_F(ModuleTest, TheFilterModuleLoadsOnceAndUnloadsAtTheLastFree) {
  HINSTANCE instance = LoadLibrary(PCX_MODULE_PATH);
  ASSERT_GE(instance, 32);
  const MODULEDEFINITION* d = Win16GetModuleDefinition(instance);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->moduleName, "PCX");
  EXPECT_NE(GetProcAddress(instance, "IMPORTGR"), nullptr);
  // Ordinal 2 and the name in lower case must lead to the same export.
  EXPECT_EQ(GetProcAddress(instance, "importgr"), GetProcAddress(instance, MAKEINTRESOURCE(2)));
  WNDCLASS wc;
  EXPECT_TRUE(GetClassInfo(instance, "Status_Bar", &wc)) << "LibMain ran";
  // Two loads now hold one module, so the first FreeLibrary below lowers the uses from 2 to 1 and
  // only the second unloads it.
  EXPECT_EQ(LoadLibrary(PCX_MODULE_PATH), instance) << "a second use of the same module";
  EXPECT_EQ(Win16GetLiveCounts().modules, 1);
  char path[512];
  EXPECT_GT(GetModuleFileName(instance, path, sizeof path), 0);
  EXPECT_NE(std::string(path).find("libpcx.so"), std::string::npos);
  FreeLibrary(instance);
  EXPECT_TRUE(GetClassInfo(instance, "Status_Bar", &wc)) << "still in use";
  FreeLibrary(instance);
  EXPECT_FALSE(GetClassInfo(instance, "Status_Bar", &wc)) << "WEP ran";
  // The handle may differ from the earlier one, so the class is looked up under the new instance.
  HINSTANCE again = LoadLibrary(PCX_MODULE_PATH);
  ASSERT_GE(again, 32);
  EXPECT_TRUE(GetClassInfo(again, "Status_Bar", &wc)) << "loaded afresh";
  FreeLibrary(again);
}

}  // namespace
