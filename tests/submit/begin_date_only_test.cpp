// A message with a begin date and no end date goes to the gateway on every
// backend, once, with no expiry: before, the servers refused its list row and
// the message was handed back with its uploads left behind each time.
#include <gtest/gtest.h>

#include <string>

#include "submit/fixture.h"

namespace mmszolt::send {
namespace {

TEST_P(SubmissionTest, BeginDateOnlyMessageIsSubmittedWithoutExpiry) {
  TFetchedMessage message = Message(Frame(File("a.jpg", "jpeg bytes"), "", "text"));
  message.EndDate.clear();
  Result = Submission->Submit(message, 700000000009, Settings);
  EXPECT_EQ(Result.Outcome, TSubmitOutcome::Submitted) << LogFile();
  EXPECT_EQ(Rows("SM_MMS_Blob"), 1u);
  const auto list = Query("select Expiretime, Title from SM_MMS_List where SerialNo = '700000000009'");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0][0], std::nullopt);
  EXPECT_EQ(list[0][1], message.Subject);
  const auto send = Query("select RcompleteTimeBegin, RcompleteTimeEnd from SM_Send_SM_List");
  ASSERT_EQ(send.size(), 1u);
  EXPECT_NE(send[0][0], std::nullopt);
  EXPECT_EQ(send[0][1], std::nullopt);
  EXPECT_EQ(Display(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Backends, SubmissionTest, testing::ValuesIn(test::AllBackends()), BackendName);

}  // namespace
}  // namespace mmszolt::send
