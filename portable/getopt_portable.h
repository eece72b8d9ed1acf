#pragma once
// Single-letter option parser in the traditional style: grouped letters, option
// arguments attached ("-sX") or in the next word ("-s X"), "--" ends the options.
// State lives in the process-wide variables below; one call per option.
//
// Option string: the valid letters; a letter followed by ':' takes an argument; a
// leading ':' makes a missing argument return ':' without a message.
// Messages for bad options go to standard output.

extern int opterr_portable;   // nonzero: print a message for a bad option (initially 1)
extern int optind_portable;   // index of the next word of argv to scan (initially 1)
extern int optopt_portable;   // the option character last examined
extern int optreset_portable; // nonzero: restart scanning at optind_portable
extern char *optarg_portable; // argument of the option just returned, or null

// Returns the next option letter; '?' for an unknown letter or a missing argument;
// ':' for a missing argument when optstring starts with ':'; -1 when the options end
// (optind_portable then indexes the first word that is not an option).
int getopt_portable(int argc, char *const argv[], const char *optstring);
