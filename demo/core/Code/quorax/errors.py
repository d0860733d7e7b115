"""The errors both services raise to answer a request with a text the user reads."""


class RequestError(Exception):
    """A request that cannot be answered; the text is shown to the user."""
