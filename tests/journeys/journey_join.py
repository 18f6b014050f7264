"""Two people, two kivo-desktop processes, two X screens: the host shares its screen, the
viewer joins with the code and password read off the host's window, the host approves and
picks its screen, and the host's picture reaches the viewer's screen."""

import journey
from journey import SessionCase

# A window of this colour stands on the host's screen beside the host's own window.
MARK = (20, 200, 80)
MARK_BOX = (10, 200, 140, 420)


class Join(SessionCase):
    def marks_on_viewer(self):
        return self.viewer_screen.count_colour(self.viewer_box(), MARK)

    def test_join_and_see_the_host(self):
        self.host_screen.colour_window(MARK_BOX, MARK)
        self.join(seen=lambda: self.marks_on_viewer() > 4000)
        self.step("joined")


if __name__ == "__main__":
    journey.main()
