// The host kit without a host: what the loader reports for a library it
// cannot load or that lacks exports, its rule for a path without a slash,
// the export table against the ABI header, the record of each service call
// and the text handling of the services.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hcrkin/hcrkin.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hostkit/exports.h"
#include "hostkit/loader.h"
#include "hostkit/service_call.h"
#include "hostkit/services.h"

namespace hcrkin::hostkit {
namespace {

namespace fs = std::filesystem;

std::string load_error(const std::string& path) {
  try {
    Library library(path);
  } catch (const LoadError& e) {
    return e.what();
  }
  return "(loaded)";
}

// The full path of the system's mathematics library, found the way the
// loader finds a bare name (which the kit's loader does not do).
std::string math_library_path() {
  void* handle = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return {};
  Dl_info info{};
  const bool found = dladdr(dlsym(handle, "cos"), &info) != 0 && info.dli_fname != nullptr;
  const std::string path = found ? fs::canonical(info.dli_fname).string() : std::string();
  dlclose(handle);
  return path;
}

// A directory of its own, made the working directory for the test's life.
class InScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hcrkin-hostkit-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  fs::path dir_, previous_;
};

TEST(Loader, NamesTheLibraryItCannotOpen) {
  const std::string e = load_error("/nonexistent/libhcrkin.so");
  EXPECT_EQ(e.rfind("cannot load /nonexistent/libhcrkin.so: ", 0), 0u) << e;
  EXPECT_NE(e.find("No such file"), std::string::npos) << e;
  EXPECT_EQ(load_error("").rfind("cannot load a library: no path given", 0), 0u);
}

TEST(Loader, BindsEveryReferenceAtLoadAndNamesAMissingHostService) {
  // This program defines no KSV_* service: RTLD_NOW refuses the plug-in at
  // load, naming the library and a service, instead of failing at a call.
  const std::string e = load_error(HCRKIN_LIBRARY_PATH);
  EXPECT_EQ(e.rfind(std::string("cannot load ") + HCRKIN_LIBRARY_PATH + ": ", 0), 0u) << e;
  EXPECT_NE(e.find("undefined symbol: KSV_"), std::string::npos) << e;
}

TEST_F(InScratchDirectory, TakesAPathWithoutASlashFromTheWorkingDirectory) {
  // libm.so.6 is found along the system's search path by dlopen itself; the
  // loader looks for it here only, where there is none.
  const std::string system = load_error("libm.so.6");
  EXPECT_EQ(system.rfind("cannot load libm.so.6: ./libm.so.6: ", 0), 0u) << system;
  // A copy of the plug-in here is the file loaded by its bare name (and then
  // refused for the host services this program lacks, not for its name).
  fs::copy_file(HCRKIN_LIBRARY_PATH, dir_ / "libhcrkin.so");
  const std::string copy = load_error("libhcrkin.so");
  EXPECT_NE(copy.find("./libhcrkin.so: undefined symbol: KSV_"), std::string::npos) << copy;
}

TEST(Loader, ListsTheExportsALibraryLacks) {
  // The mathematics library, by its full path, has none of the exports.
  const std::string path = math_library_path();
  ASSERT_FALSE(path.empty());
  const Library library(path);
  EXPECT_EQ(library.path(), path);
  const std::vector<std::string> all(export_names.begin(), export_names.end());
  EXPECT_EQ(library.missing(), all);
  EXPECT_EQ(library.exports().geqn, nullptr);
  EXPECT_NE(library.symbol("cos"), nullptr);
  try {
    library.require_all();
    ADD_FAILURE() << "require_all accepted a library without exports";
  } catch (const LoadError& e) {
    EXPECT_EQ(std::string(e.what()), path +
                                         " lacks the exports QW_HCR_UKINCEQN QW_HCR_UKINREQN "
                                         "QW_HCR_UKINGEQN QW_HCR_UKINRATE DEACTC HCRLTEND");
  }
}

TEST(Loader, MovesTheLoadedLibraryWithItsExports) {
  const std::string path = math_library_path();
  ASSERT_FALSE(path.empty());
  Library first(path);
  const Library second(std::move(first));
  EXPECT_NE(second.symbol("cos"), nullptr);
  EXPECT_EQ(first.symbol("cos"), nullptr);  // NOLINT(bugprone-use-after-move): emptied
}

// The six exports of the ABI header, by name, with the family of their
// protocol.
TEST(ExportTable, IsTheAbiHeadersSixExportsInItsOrder) {
  struct Row {
    const char* name;
    Family family;
  };
  const Row rows[] = {
      {"QW_HCR_UKINCEQN", Family::equation_callback},
      {"QW_HCR_UKINREQN", Family::equation_callback},
      {"QW_HCR_UKINGEQN", Family::equation_callback},
      {"QW_HCR_UKINRATE", Family::equation_callback},
      {"DEACTC", Family::user_model},
      {"HCRLTEND", Family::user_model},
  };
  ASSERT_EQ(export_count, std::size(rows));
  for (std::size_t i = 0; i < export_count; ++i) {
    EXPECT_EQ(export_table[i].name, rows[i].name) << i;
    EXPECT_EQ(export_table[i].family, rows[i].family) << rows[i].name;
    EXPECT_EQ(export_names[i], rows[i].name) << i;
  }
  EXPECT_EQ(export_index::ukingeqn, 2u);
  EXPECT_EQ(export_index::hcrltend, 5u);
}

TEST(ExportTable, BindsEachNameToItsOwnMember) {
  // Distinct fake addresses, one per export: each lands in its member and
  // reads back by its name; an unknown name binds nothing.
  Exports e;
  std::vector<int> targets(export_count);
  for (std::size_t i = 0; i < export_count; ++i) {
    EXPECT_TRUE(bind_export(e, export_names[i], &targets[i])) << export_names[i];
  }
  EXPECT_EQ(reinterpret_cast<const void*>(e.ceqn), &targets[0]);
  EXPECT_EQ(reinterpret_cast<const void*>(e.reqn), &targets[1]);
  EXPECT_EQ(reinterpret_cast<const void*>(e.geqn), &targets[2]);
  EXPECT_EQ(reinterpret_cast<const void*>(e.rate), &targets[3]);
  EXPECT_EQ(reinterpret_cast<const void*>(e.deactc), &targets[4]);
  EXPECT_EQ(reinterpret_cast<const void*>(e.hcrltend), &targets[5]);
  for (std::size_t i = 0; i < export_count; ++i) {
    EXPECT_EQ(export_address(e, export_names[i]), &targets[i]) << export_names[i];
  }
  EXPECT_FALSE(bind_export(e, "KSV_DLN", &targets[0]));
  EXPECT_FALSE(bind_export(e, "qw_hcr_ukinceqn", &targets[0]));
  EXPECT_EQ(export_address(e, "KSV_DLN"), nullptr);
}

TEST(ServiceNames, AreTheSevenServicesOfTheHostHeader) {
  const std::vector<std::string_view> expected = {"KSV_EUCINDEX", "KSV_EUCDEF", "KSV_EUCCONV",
                                                  "KSV_DLN",      "KSV_INT",    "KSV_CHAR",
                                                  "KSV_MODLINIT"};
  EXPECT_EQ(std::vector<std::string_view>(std::begin(service_names), std::end(service_names)),
            expected);
  EXPECT_EQ(service_index::modlinit, 6u);
}

// Each service's record: the addresses, texts (cut to their lengths, zero
// bytes kept), lengths, and the integers and reals read on entry.
TEST(ServiceRecord, HoldsWhatTheLibraryPassedInTheDocumentedLayout) {
  const char unit[] = "kg/cm2  ";
  std::int64_t index = 5, zero = 0, one = 1;
  double first = 0.0, second = 0.0, value = 2.5;
  char buffer[16];
  int h12 = 0, h13 = 0, h14 = 0;

  const ServiceCall a = eucindex_call(unit, &index, &h14, 6);
  EXPECT_EQ(a.service, "KSV_EUCINDEX");
  EXPECT_EQ(a.addresses, (std::vector<const void*>{unit, &index, &h14}));
  EXPECT_EQ(a.texts, std::vector<std::string>{"kg/cm2"});
  EXPECT_EQ(a.lengths, std::vector<std::int64_t>{6});

  const ServiceCall b = eucdef_call(unit, buffer, &index, &h14, 6, 16);
  EXPECT_EQ(b.addresses, (std::vector<const void*>{unit, buffer, &index, &h14}));
  EXPECT_EQ(b.lengths, (std::vector<std::int64_t>{6, 16}));

  const ServiceCall c = eucconv_call(&index, &zero, &one, &first, &second, &h12, &h13, &h14);
  EXPECT_EQ(c.addresses.size(), 8u);
  EXPECT_EQ(c.addresses[5], &h12);
  EXPECT_EQ(c.integers, (std::vector<std::int64_t>{5, 0, 1}));
  EXPECT_TRUE(c.texts.empty());

  const ServiceCall d = dln_call(&value);
  EXPECT_EQ(d.reals, std::vector<double>{2.5});
  EXPECT_EQ(d.addresses, std::vector<const void*>{&value});

  const ServiceCall i = int_setting_call("SPAR", 4);
  EXPECT_EQ(i.texts, std::vector<std::string>{"SPAR"});
  EXPECT_EQ(i.lengths, std::vector<std::int64_t>{4});

  char result[80];
  const ServiceCall ch = char_setting_call(result, 80, "MDIR", 4);
  EXPECT_EQ(ch.lengths, (std::vector<std::int64_t>{80, 4}));
  EXPECT_EQ(ch.addresses[0], result);

  std::int64_t w1 = 3, w3 = 0, w4 = 0, w5 = 0, iflag = 1;
  char name[7] = {'A', 'B', 0, 0, 0, 0, 0};
  const ServiceCall m = modlinit_call({&w1, name, &w3, &w4, &w5, &iflag, 7});
  EXPECT_EQ(m.texts, std::vector<std::string>{std::string("AB\0\0\0\0\0", 7)});
  EXPECT_EQ(m.integers, (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(m.addresses.size(), 6u);
  EXPECT_EQ(m.addresses[5], &iflag);
}

TEST(ServiceLog, KeepsCallsInOrderAndSelectsByService) {
  ServiceLog log;
  double v = 1.0;
  log.record(dln_call(&v));
  log.record(int_setting_call("SPAR", 4));
  log.record(dln_call(&v));
  EXPECT_EQ(log.calls().size(), 3u);
  EXPECT_EQ(log.calls()[1].service, "KSV_INT");
  EXPECT_EQ(log.calls_of("KSV_DLN").size(), 2u);
  log.clear();
  EXPECT_TRUE(log.calls().empty());
}

TEST(ServiceText, ReadsExactlyTheGivenLengthAndAnswersBlankPadded) {
  EXPECT_EQ(text_argument("MDIRxyz", 4), "MDIR");
  EXPECT_EQ(text_argument("MDIR", 0), "");
  EXPECT_EQ(text_argument("MDIR", -3), "");
  EXPECT_EQ(text_argument(nullptr, 4), "");
  EXPECT_TRUE(text_equals("SPARE", 4, "SPAR"));
  EXPECT_FALSE(text_equals("SPAR", 3, "SPAR"));
  EXPECT_FALSE(text_equals("SPAR ", 5, "SPAR"));
  EXPECT_EQ(trim_trailing_blanks("kg/cm2    "), "kg/cm2");
  EXPECT_EQ(trim_trailing_blanks("   "), "");

  char area[8];
  fill_text(area, 8, "bar");
  EXPECT_EQ(std::string(area, 8), "bar     ");
  std::memset(area, 'x', sizeof area);
  fill_text(area, 4, "/plant/models");
  EXPECT_EQ(std::string(area, 4), "/pla");
  EXPECT_EQ(std::string(area + 4, 4), "xxxx") << "nothing past the given length";
}

// A length from 0 to max_text_length is believed; for any other the text is
// empty and nothing is written, not even the first max_text_length
// characters (the area may be shorter than that).
TEST(ServiceText, BelievesNoLengthOutsideZeroToTheCap) {
  EXPECT_EQ(max_text_length, 4096);
  EXPECT_TRUE(text_length_believed(0));
  EXPECT_TRUE(text_length_believed(4096));
  EXPECT_FALSE(text_length_believed(4097));
  EXPECT_FALSE(text_length_believed(-1));
  const std::string long_text(4097, 'k');
  EXPECT_EQ(text_argument(long_text.data(), 4096).size(), 4096u);
  EXPECT_EQ(text_argument(long_text.data(), 4097), "");
  EXPECT_FALSE(text_equals(long_text.data(), 4097, ""));
  EXPECT_FALSE(text_equals("", -1, ""));
  EXPECT_TRUE(text_equals("", 0, ""));

  char area[8];
  for (std::int64_t length : {std::int64_t{-1}, std::int64_t{4097}, std::int64_t{1} << 62}) {
    std::memset(area, 'x', sizeof area);
    fill_text(area, length, "bar");
    EXPECT_EQ(std::string(area, 8), "xxxxxxxx") << length;
  }
  fill_text(nullptr, 8, "bar");  // no area: nothing written, no crash
  // The record of a call keeps a length as given, and its text empty.
  const auto call = int_setting_call("SPAR", 1000000000000);
  EXPECT_EQ(call.texts, std::vector<std::string>{""});
  EXPECT_EQ(call.lengths, std::vector<std::int64_t>{1000000000000});
}

}  // namespace
}  // namespace hcrkin::hostkit
