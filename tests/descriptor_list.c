/* Prints the descriptors it was started with, one number a line, leaving out the
   one through which it lists them. Started with exec by the scenario test. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == NULL) return 1;
  const int own = dirfd(dir);
  struct dirent *entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    const int fd = atoi(entry->d_name);
    if (fd != own) printf("%d\n", fd);
  }
  closedir(dir);
  return 0;
}
