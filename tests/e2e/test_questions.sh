# The typical session on the real terminal: two questions typed in, the
# listing with its waits, and the test run as a respondent meets it.

source "$(dirname "$0")/lib.sh"

qx_start
qx_past_title

qx_keys 3
qx_wait_for "2   Modify Existing Question in Questionnaire" 2
qx_keys 1
qx_wait_for " 1 ) "
qx_type "Do you operate a BBS ?"
qx_keys Enter
qx_wait_for " (5) Date          (eg. When were you born ?)"
qx_keys 1
qx_wait_for "Have it branch off to other questions if the answer to this question is Yes ?"
qx_keys N
qx_wait_for " 2 ) "
qx_type "What is your first name ?"
qx_keys Enter
qx_wait_for " (5) Date"
qx_keys 3
qx_wait_for " 3 ) "
qx_keys Enter
qx_wait_for "Command:" 11

# The listing waits for a key after each question.
qx_keys 4
qx_wait_for "Q:  1 ) Do you operate a BBS ?" 12
qx_wait_for " A: Yes or No" 13
case "$(qx_screen)" in *"What is your first name"*) qx_fail "the listing did not wait after question 1" ;; esac
qx_keys x
qx_wait_for "Q:  2 ) What is your first name ?" 14
qx_wait_for " A: Input" 15
qx_keys x
qx_wait_gone "Q:  1 )"
qx_wait_for "Command:" 11

# The test run: a Yes or No key (others dropped), then a line that may not
# be empty; question texts and answers in bright white.
qx_keys 5
qx_wait_for "Do you operate a BBS ?" 13
qx_expect_color 13 "Do you operate a BBS ?" 15
qx_keys q Enter y
qx_wait_for "Yes" 14
qx_expect_color 14 "Yes" 15
qx_wait_for "What is your first name ?" 16
# An empty answer is asked again on the next row.
qx_keys Enter
qx_type "Alice"
qx_keys Enter
qx_wait_for " Alice" 18
# After the pause the main menu comes back.
qx_wait_gone "Alice"
qx_wait_for "Command:" 11
qx_keys Q
[ "$(qx_status)" = 0 ] || qx_fail "exit status $(qx_status) after Quit"
qx_expect_stty_restored
echo "questions: ok"
