# The sender's greeting the tests stamp into a program and build into one with SHOW_MESSAGE and
# SHOW_COUNTDOWN, to find the two shows the same: two lines (a signature), as a sender types it.
# tests/win32/sender_e2e_test.sh reads these two lines too.
set(SHOW_TEST_SENDER_MESSAGE "生日快乐，小明！\\n永远爱你的妈妈")
set(SHOW_TEST_SENDER_COUNTDOWN 10)
