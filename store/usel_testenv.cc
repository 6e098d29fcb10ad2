// The statement loop's Ctrl-C flag for the selection tests, which run
// without the loop.
volatile int intrflag = 0;
