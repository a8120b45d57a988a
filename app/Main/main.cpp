/*
 * Hands the command line to AppServices::run and returns its exit status.
 */
#include "Main/AppServices.h"

int main(int argc, char** argv) { return brisvane::AppServices::run(argc, argv); }
