"""Two people, two kivo-desktop processes, two X screens: the host shares its screen, the
viewer joins with the code and password read off the host's window, the host approves and
picks its screen, and the host's picture reaches the viewer's screen."""

import journey
from journey import SessionCase


class Join(SessionCase):
    def test_join_and_see_the_host(self):
        # join() ends only once the mark on the host's screen shows in the viewer's window.
        self.join()
        self.step("joined")


if __name__ == "__main__":
    journey.main()
