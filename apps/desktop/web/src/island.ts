import "./errors";
import "./island.css";
import { startPage } from "./brand";

startPage();
