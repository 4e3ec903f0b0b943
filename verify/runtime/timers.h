// Timers: a table of numbered, labelled timers.  A timer can be started and
// stopped, or pushed and popped on a stack of running timers (it then also adds
// up the time it was on top).  A timer may depend on a base timer, one timer
// may be the part timer whose time is also accounted inside every other, and
// timers can be summed into addition groups for the report.  The external
// sorts take their timers from two small shift stacks kept here.
#pragma once

#include <cstdint>

namespace runtime {

int64_t clock_milliseconds(int32_t* seconds_of_day = nullptr);

void init_timers(int timers, int stack_depth);
void add_timers(int more_timers, int more_depth);
void close_timers();
void label_timer(int timer, const char* label, int base_timer, int allow_push);
void make_timer(const char* label, int* timer, int base_timer, int allow_push, int mode);
void make_timer_from_top(const char* label, int* timer, int base_timer, int allow_push, int mode);
void find_free_timers(int count, int* out, int any, const char* where);
void set_timer_base(int timer, int base);
void set_part_timer(int timer, const char* column_label);
void set_timer_trace(int trace, int console);
void set_timer_restart_fatal(int flag);
int timers_exist();
int is_timer_labelled(int timer);
int is_timer_running(int timer);

void start_timer(int timer);
void start_timer_except(int timer, int other);
void start_timer_with(int timer, int other);
void stop_timer(int timer);
void suspend_timer(int timer);
void unsuspend_timer(int timer);
void add_timer_milliseconds(int timer, int64_t milliseconds);
void stop_all_timers();
int64_t get_timer_milliseconds(int timer);
const char* format_timer_time(int timer);

void push_timer(int timer);
void pop_top_timer();
void pop_timer(int timer);
void pop_timers_after(int64_t tick);
void pop_timers_through(int timer);
void pop_timers_until_stopped(int timer);
void pop_all_timers();
void list_timer_stack(int stream, int echo, int minimum_depth);

// members: 2 to 12 timers (a value of 0 or below names another group by its
// negated label number).
void form_timer_group(int label_number, const char* name, int count, const int* members,
                      int base_timer);
void form_timer_group_2(int label, const char* name, int a, int b, int base);
void form_timer_group_3(int label, const char* name, int a, int b, int c, int base);
void form_timer_group_4(int label, const char* name, int a, int b, int c, int d, int base);
void form_timer_group_5(int label, const char* name, int a, int b, int c, int d, int e, int base);
void form_timer_group_6(int label, const char* name, int a, int b, int c, int d, int e, int f,
                        int base);
void form_timer_group_7(int label, const char* name, int a, int b, int c, int d, int e, int f,
                        int g, int base);
void form_timer_group_8(int label, const char* name, int a, int b, int c, int d, int e, int f,
                        int g, int h, int base);
void form_timer_group_9(int label, const char* name, int a, int b, int c, int d, int e, int f,
                        int g, int h, int i, int base);
void form_timer_group_10(int label, const char* name, int a, int b, int c, int d, int e, int f,
                         int g, int h, int i, int j, int base);
void form_timer_group_11(int label, const char* name, int a, int b, int c, int d, int e, int f,
                         int g, int h, int i, int j, int k, int base);
void form_timer_group_12(int label, const char* name, int a, int b, int c, int d, int e, int f,
                         int g, int h, int i, int j, int k, int l, int base);

void report_timers(const char* title, int stream, int echo, int percent_column,
                   double minimum_percent, double minimum_top_percent, int counts,
                   int group_listing);

const char* format_duration(int64_t milliseconds);
const char* format_hms(double seconds, int decimals, int force_hours);
const char* format_time_of_day();
double milliseconds_to_seconds(int64_t milliseconds);
int64_t seconds_to_milliseconds(double seconds);
void delay_seconds(double seconds);
void pause_seconds(double seconds, const char* text);

void set_sort_timer(int timer);
int get_current_sort_timer();
void push_sort_timer(int timer);
void pop_sort_timer();
void set_sort_stack_timer(int timer);
int get_current_sort_stack_timer();
void push_sort_stack_timer(int timer);
void pop_sort_stack_timer();

void reset_timers();

}  // namespace runtime
