// The gallery's entry (gallery.html), built only for tests.
import { createRoot } from "react-dom/client";
import { Gallery } from "./Gallery";
import "../styles.css";

const element = document.getElementById("root");
if (element) createRoot(element).render(<Gallery />);
